// Cover art as a target takes it: any picture, scaled by area averaging to
// fit the profile's square, written as a baseline JPEG.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>

#include "JpegSupport.h"
#include "core/audio/uCoverArt.h"

namespace {

TImage Picture(int width, int height, const std::function<std::array<int, 3>(int, int)>& pixel) {
    TImage image;
    image.Width = width;
    image.Height = height;
    image.Rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto p = pixel(x, y);
            for (int c = 0; c < 3; ++c) image.Rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(p[c]);
        }
    return image;
}

std::array<double, 3> Mean(const TImage& image) {
    std::array<double, 3> sum{0, 0, 0};
    for (std::size_t i = 0; i < image.Rgb.size(); ++i) sum[i % 3] += image.Rgb[i];
    const double n = static_cast<double>(image.Rgb.size() / 3);
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// A PNG of one colour (with alpha when asked), made with libavcodec.
std::string MakePng(int width, int height, std::array<int, 4> rgba, bool alpha) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    enc->time_base = {1, 25};
    std::string out;
    if (avcodec_open2(enc, codec, nullptr) >= 0) {
        AVFrame* frame = av_frame_alloc();
        frame->width = width;
        frame->height = height;
        frame->format = enc->pix_fmt;
        av_frame_get_buffer(frame, 0);
        const int n = alpha ? 4 : 3;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < n; ++c) frame->data[0][y * frame->linesize[0] + x * n + c] = static_cast<std::uint8_t>(rgba[c]);
        AVPacket* packet = av_packet_alloc();
        if (avcodec_send_frame(enc, frame) >= 0 && avcodec_receive_packet(enc, packet) >= 0)
            out.assign(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    avcodec_free_context(&enc);
    return out;
}

}  // namespace

// Area averaging: a one-pixel checkerboard halved is an even grey (a
// nearest-pixel scaler gives black or white); any picture keeps its mean
// colour; the aspect is kept; nothing is enlarged.
TEST(CoverArt, ScalesByAreaAverage) {
    const TImage board = Picture(600, 400, [](int x, int y) {
        const int v = (x + y) % 2 ? 255 : 0;
        return std::array<int, 3>{v, v, v};
    });
    const TImage half = ScaleToFit(board, 300);
    ASSERT_EQ(half.Width, 300);
    ASSERT_EQ(half.Height, 200);
    const auto [lo, hi] = std::minmax_element(half.Rgb.begin(), half.Rgb.end());
    EXPECT_GE(*lo, 127);
    EXPECT_LE(*hi, 128);

    std::mt19937 gen(7);
    const TImage noise = Picture(517, 389, [&](int, int) {
        return std::array<int, 3>{static_cast<int>(gen() % 256), static_cast<int>(gen() % 64), 200};
    });
    const TImage fitted = ScaleToFit(noise, 300);
    EXPECT_EQ(fitted.Width, 300);
    EXPECT_EQ(fitted.Height, 226);  // 389 × 300 / 517, rounded
    const auto before = Mean(noise), after = Mean(fitted);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c], before[c], 0.6) << c;

    const TImage tall = ScaleToFit(Picture(400, 1000, [](int, int) { return std::array<int, 3>{1, 2, 3}; }), 300);
    EXPECT_EQ(tall.Width, 120);
    EXPECT_EQ(tall.Height, 300);

    const TImage small = Picture(120, 80, [](int x, int y) { return std::array<int, 3>{x, y, 0}; });
    const TImage same = ScaleToFit(small, 300);
    EXPECT_EQ(same.Width, 120);
    EXPECT_EQ(same.Rgb, small.Rgb);
}

// Whatever picture a file holds comes out a baseline JPEG that fits, in its
// own colours; a baseline JPEG that fits already is kept byte for byte.
TEST(CoverArt, FitCoverGivesABaselineJpegThatFits) {
    const unsigned char red[3] = {200, 30, 90};
    struct TCase {
        const char* Name;
        std::string Picture;
        int Width, Height;  // expected; 0: no cover
        bool Kept;          // the very same bytes
    };
    const std::string smallBaseline = testsupport::MakeJpeg(200, 150, false, false, red);
    const TCase cases[] = {
        {"large baseline", testsupport::MakeJpeg(1600, 1200, false, false, red), 300, 225, false},
        {"small baseline", smallBaseline, 200, 150, true},
        {"small progressive", testsupport::MakeJpeg(200, 150, true, false, red), 200, 150, false},
        {"large progressive", testsupport::MakeJpeg(3000, 3000, true, false, red), 300, 300, false},
        {"CMYK", testsupport::MakeJpeg(100, 100, false, true, red), 100, 100, false},
        {"PNG", MakePng(500, 500, {200, 30, 90, 255}, false), 300, 300, false},
        {"PNG with alpha", MakePng(64, 32, {200, 30, 90, 255}, true), 64, 32, false},
        {"not a picture", "GIF89a but nothing more", 0, 0, false},
        {"cut-off JPEG", smallBaseline.substr(0, 40), 0, 0, false},
        {"nothing", "", 0, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string cover = FitCover(c.Picture, 300);
        if (c.Width == 0) {
            EXPECT_TRUE(cover.empty());
            continue;
        }
        const testsupport::TJpegHeader header = testsupport::JpegHeader(cover);
        EXPECT_TRUE(header.Baseline);
        EXPECT_EQ(header.Width, c.Width);
        EXPECT_EQ(header.Height, c.Height);
        EXPECT_EQ(cover == c.Picture, c.Kept);
        const TImage decoded = DecodeImage(cover);
        const auto mean = Mean(decoded);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(mean[static_cast<std::size_t>(i)], red[i], 6) << i;
    }
    EXPECT_TRUE(FitCover(testsupport::MakeJpeg(64, 64, false, false, red), 0).empty());
}

// Transparency lands on white, not on black.
TEST(CoverArt, TransparentPixelsBecomeWhite) {
    const TImage clear = DecodeImage(MakePng(8, 8, {0, 0, 0, 0}, true));
    ASSERT_FALSE(clear.Empty());
    for (const std::uint8_t v : clear.Rgb) EXPECT_EQ(v, 255);
}

// A very large JPEG is decoded at a fraction of its size, never below what
// the scaler needs.
TEST(CoverArt, LargeJpegDecodedReduced) {
    const unsigned char grey[3] = {128, 128, 128};
    const std::string big = testsupport::MakeJpeg(2400, 1800, false, false, grey);
    const TImage full = DecodeImage(big);
    EXPECT_EQ(full.Width, 2400);
    const TImage reduced = DecodeImage(big, 300);  // 1/8 still leaves 300 on the longer side
    EXPECT_EQ(reduced.Width, 300);
    EXPECT_EQ(reduced.Height, 225);
    const TImage quarter = DecodeImage(big, 301);
    EXPECT_EQ(quarter.Width, 600);
}
