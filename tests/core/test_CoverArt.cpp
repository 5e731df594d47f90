// Cover art as a target takes it: any picture, scaled by area averaging to
// fit the profile's square, written as a baseline JPEG.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "AudioFixtures.h"
#include "JpegSupport.h"
#include "TestSupport.h"
#include "core/audio/uConverter.h"
#include "core/audio/uCoverArt.h"
#include "core/audio/uProbe.h"

using testsupport::TFixtureFormat;

namespace {

TImage Picture(int width, int height, const std::function<std::array<int, 3>(int, int)>& pixel) {
    TImage image;
    image.Width = width;
    image.Height = height;
    image.Rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto p = pixel(x, y);
            for (int c = 0; c < 3; ++c)
                image.Rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(p[c]);
        }
    return image;
}

std::array<double, 3> Mean(const TImage& image) {
    std::array<double, 3> sum{0, 0, 0};
    for (std::size_t i = 0; i < image.Rgb.size(); ++i) sum[i % 3] += image.Rgb[i];
    const double n = static_cast<double>(image.Rgb.size() / 3);
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// A picture of one colour made with libavcodec's encoder for `codec` in
// `format`: RGB24 or RGBA for PNG, BGR24 for BMP, PAL8 (the colour the
// palette's first entry) for GIF.
std::string Encode(AVCodecID codec, AVPixelFormat format, int width, int height, std::array<int, 4> rgba) {
    const AVCodec* encoder = avcodec_find_encoder(codec);
    if (encoder == nullptr) return {};
    AVCodecContext* enc = avcodec_alloc_context3(encoder);
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = format;
    enc->time_base = {1, 25};
    std::string out;
    if (avcodec_open2(enc, encoder, nullptr) >= 0) {
        AVFrame* frame = av_frame_alloc();
        frame->width = width;
        frame->height = height;
        frame->format = format;
        av_frame_get_buffer(frame, 0);
        const auto put = [&](int x, int y, std::initializer_list<int> bytes) {
            int i = 0;
            for (const int v : bytes)
                frame->data[0][y * frame->linesize[0] + x * static_cast<int>(bytes.size()) + i++] =
                    static_cast<std::uint8_t>(v);
        };
        if (format == AV_PIX_FMT_PAL8) {
            auto* palette = reinterpret_cast<std::uint32_t*>(frame->data[1]);
            for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u;
            palette[0] = 0xFF000000u | static_cast<std::uint32_t>(rgba[0] << 16 | rgba[1] << 8 | rgba[2]);
        }
        // One colour: the first row pixel by pixel, the others copies of
        // it (a 24-megapixel picture made pixel by pixel takes seconds
        // under the sanitizers).
        for (int x = 0; x < width; ++x) {
            if (format == AV_PIX_FMT_RGBA)
                put(x, 0, {rgba[0], rgba[1], rgba[2], rgba[3]});
            else if (format == AV_PIX_FMT_BGR24)
                put(x, 0, {rgba[2], rgba[1], rgba[0]});
            else if (format == AV_PIX_FMT_PAL8)
                put(x, 0, {0});
            else
                put(x, 0, {rgba[0], rgba[1], rgba[2]});
        }
        for (int y = 1; y < height; ++y)
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], frame->data[0],
                        static_cast<std::size_t>(frame->linesize[0]));
        AVPacket* packet = av_packet_alloc();
        if (avcodec_send_frame(enc, frame) >= 0 && avcodec_receive_packet(enc, packet) >= 0)
            out.assign(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    avcodec_free_context(&enc);
    return out;
}

std::string MakePng(int width, int height, std::array<int, 4> rgba, bool alpha) {
    return Encode(AV_CODEC_ID_PNG, alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, width, height, rgba);
}
std::string MakeGif(int width, int height, std::array<int, 4> rgba) {
    return Encode(AV_CODEC_ID_GIF, AV_PIX_FMT_PAL8, width, height, rgba);
}
std::string MakeBmp(int width, int height, std::array<int, 4> rgba) {
    return Encode(AV_CODEC_ID_BMP, AV_PIX_FMT_BGR24, width, height, rgba);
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
        const char* Why = "";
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
        {"PNG of as many pixels as a cover may have", MakePng(4000, 6000, {200, 30, 90, 255}, false), 200, 300, false},
        {"GIF", MakeGif(600, 400, {200, 30, 90, 255}), 300, 200, false},
        {"BMP", MakeBmp(250, 500, {200, 30, 90, 255}), 150, 300, false},
        {"small BMP", MakeBmp(40, 30, {200, 30, 90, 255}), 40, 30, false},
        {"no picture after its header", std::string("GIF89a\x10\0\x10\0 and nothing more", 27), 0, 0, false,
         "it could not be decoded"},
        {"cut-off JPEG", smallBaseline.substr(0, 40), 0, 0, false, "not a picture in a format this program reads"},
        {"text", "cover", 0, 0, false, "not a picture in a format this program reads"},
        {"nothing", "", 0, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCoverFit fit = FitCover(c.Picture, 300);
        const std::string& cover = fit.Jpeg;
        EXPECT_EQ(fit.Why, c.Why);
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
    EXPECT_TRUE(FitCover(testsupport::MakeJpeg(64, 64, false, false, red), 0).Jpeg.empty());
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

namespace {

// `picture` with the size its header declares replaced: a few bytes that
// say a huge picture follows.
std::string Declaring(std::string picture, std::size_t at, std::initializer_list<std::uint8_t> size) {
    std::size_t i = at;
    for (const std::uint8_t b : size) picture[i++] = static_cast<char>(b);
    return picture;
}

std::size_t FrameHeaderAt(const std::string& jpeg) {
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (static_cast<unsigned char>(jpeg[i + 1]) & 0xF0) == 0xC0 &&
            static_cast<unsigned char>(jpeg[i + 1]) != 0xC4)
            return i;
    return 0;
}

}  // namespace

// Every format's header tells its size before anything is decoded; bytes
// that stop short or declare nothing tell none.
TEST(CoverArt, PictureSizeFromEveryFormatsHeader) {
    const unsigned char red[3] = {200, 30, 90};
    const std::string webpLossless = std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f", 21) +
                                     std::string("\x3f\xc0\x3f\x00\0\0\0\0\0", 9);  // 64 x 256
    const std::string webpExtended = std::string("RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0", 24) +
                                     std::string("\x7f\x02\0\xdf\x01\0", 6);  // 640 x 480
    std::string topDownBmp = MakeBmp(30, 20, {1, 2, 3, 255});
    topDownBmp = Declaring(topDownBmp, 22, {0xEC, 0xFF, 0xFF, 0xFF});  // height -20
    const struct {
        const char* Name;
        std::string Bytes;
        int Width, Height;  // 0: none told
    } cases[] = {
        {"baseline JPEG", testsupport::MakeJpeg(333, 222, false, false, red), 333, 222},
        {"progressive JPEG", testsupport::MakeJpeg(90, 60, true, false, red), 90, 60},
        {"PNG", MakePng(70, 50, {1, 2, 3, 255}, false), 70, 50},
        {"GIF", MakeGif(17, 300, {1, 2, 3, 255}), 17, 300},
        {"BMP", MakeBmp(31, 7, {1, 2, 3, 255}), 31, 7},
        {"BMP top to bottom", topDownBmp, 30, 20},
        {"lossless WebP", webpLossless, 64, 256},
        {"extended WebP", webpExtended, 640, 480},
        {"PNG of width 0", Declaring(MakePng(8, 8, {}, false), 16, {0, 0, 0, 0}), 0, 0},
        {"PNG cut in its header", MakePng(8, 8, {}, false).substr(0, 20), 0, 0},
        {"GIF cut in its header", "GIF89a\x10", 0, 0},
        {"JPEG without a frame header", std::string("\xFF\xD8\xFF\xDA\0\x02", 6), 0, 0},
        {"text", "a cover", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        int w = -1, h = -1;
        EXPECT_EQ(ReadPictureSize(c.Bytes, w, h), c.Width > 0);
        if (c.Width > 0) {
            EXPECT_EQ(w, c.Width);
            EXPECT_EQ(h, c.Height);
        }
    }
}

// A header that declares more pixels than a cover may have is refused as it
// stands, nothing decoded (a decoder would take gigabytes for these), with
// the reason for the song's line.
TEST(CoverArt, HugeDeclaredSizeIsRefusedBeforeDecoding) {
    const unsigned char grey[3] = {128, 128, 128};
    const std::string progressive = testsupport::MakeJpeg(16, 16, true, false, grey);
    const std::size_t sof = FrameHeaderAt(progressive);
    ASSERT_GT(sof, 0u);
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Why;
    } cases[] = {
        {"progressive JPEG", Declaring(progressive, sof + 5, {0x75, 0x30, 0x75, 0x30}),
         "30000 x 30000 pixels, more than the 24 million a cover may have"},
        {"PNG", Declaring(MakePng(8, 8, {}, false), 16, {0, 0, 0x3E, 0x80, 0, 0, 0x3E, 0x80}),
         "16000 x 16000 pixels, more than the 24 million a cover may have"},
        {"GIF", Declaring(MakeGif(8, 8, {}), 6, {0xFF, 0xFF, 0xFF, 0xFF}),
         "65535 x 65535 pixels, more than the 24 million a cover may have"},
        {"BMP", Declaring(MakeBmp(8, 8, {}), 18, {0x20, 0x4E, 0, 0, 0xE0, 0xB1, 0xFF, 0xFF}),
         "20000 x 20000 pixels, more than the 24 million a cover may have"},
        {"just above the limit", Declaring(MakePng(8, 8, {}, false), 16, {0, 0, 0x13, 0x89, 0, 0, 0x13, 0x89}),
         "5001 x 5001 pixels, more than the 24 million a cover may have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCoverFit fit = FitCover(c.Bytes, 300);
        EXPECT_TRUE(fit.Jpeg.empty());
        EXPECT_EQ(fit.Why, c.Why);
        EXPECT_TRUE(DecodeImage(c.Bytes, 300).Empty());
    }
}

namespace {

const TConversion kCar{};  // MP3, cover at most 300 px

struct TLanded {
    TConvertResult Result;
    std::string Cover;  // the converted MP3's picture; empty: none
    std::string Mime;
};

TLanded ConvertForTheCar(const std::string& source) {
    TLanded landed;
    std::string bytes;
    landed.Result = TConverter(kCar).Convert(source, bytes);
    const std::string out = source + ".out.mp3";
    testsupport::WriteFile(out, bytes);
    TagLib::MPEG::File mp3(out.c_str());
    const auto pictures = mp3.ID3v2Tag() ? mp3.ID3v2Tag()->frameListMap()["APIC"] : TagLib::ID3v2::FrameList();
    if (!pictures.isEmpty())
        if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front())) {
            landed.Cover.assign(apic->picture().data(), apic->picture().size());
            landed.Mime = apic->mimeType().to8Bit();
        }
    return landed;
}

std::string SongWithCover(const std::string& path, TFixtureFormat format, const std::string& picture) {
    testsupport::MakeAudio(path, format, {.Seconds = 0.5});
    testsupport::TFixtureTags tags;
    tags.Title = "Song";
    tags.Cover = picture;
    testsupport::WriteTags(path, tags);
    return path;
}

}  // namespace

// A song's own PNG, GIF or BMP lands in the converted file as a baseline
// JPEG of the profile's size, in its own colours.
TEST(CoverArt, EmbeddedPicturesOfEveryFormatLandAsTheProfilesJpeg) {
    const std::array<int, 4> red = {200, 30, 90, 255};
    const struct {
        const char* Name;
        TFixtureFormat Format;
        std::string Picture;
        int Width, Height;
    } cases[] = {
        {"PNG in FLAC", TFixtureFormat::Flac, MakePng(500, 500, red, false), 300, 300},
        {"GIF in FLAC", TFixtureFormat::Flac, MakeGif(640, 480, red), 300, 225},
        {"BMP in FLAC", TFixtureFormat::Flac, MakeBmp(320, 640, red), 150, 300},
        {"PNG in MP3", TFixtureFormat::Mp3Cbr, MakePng(400, 400, red, true), 300, 300},
        {"BMP in MP3", TFixtureFormat::Mp3Cbr, MakeBmp(200, 100, red), 200, 100},
    };
    testsupport::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(c.Picture.empty());
        const std::string song =
            SongWithCover(dir / ("song" + std::to_string(n++) + (c.Format == TFixtureFormat::Flac ? ".flac" : ".mp3")),
                          c.Format, c.Picture);
        const TLanded landed = ConvertForTheCar(song);
        ASSERT_TRUE(landed.Result.Ok()) << landed.Result.Error;
        EXPECT_EQ(landed.Result.Warning, "");
        EXPECT_EQ(landed.Mime, "image/jpeg");
        const testsupport::TJpegHeader header = testsupport::JpegHeader(landed.Cover);
        EXPECT_TRUE(header.Baseline);
        EXPECT_EQ(header.Width, c.Width);
        EXPECT_EQ(header.Height, c.Height);
        const auto mean = Mean(DecodeImage(landed.Cover));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(mean[static_cast<std::size_t>(i)], red[static_cast<std::size_t>(i)], 6) << i;
    }
}

// A cover that cannot be used, the song's own or one beside it (a FIFO, a
// link to a device, too many pixels, no picture), gives the conversion one
// line naming the song and why; the song converts with the next cover that
// serves, or none. What the size estimate reads passes over the same files.
TEST(CoverArt, UnusableCoverGivesALineAndTheSongConvertsWithoutIt) {
    const unsigned char grey[3] = {128, 128, 128};
    const std::string good = testsupport::MakeJpeg(500, 500, false, false, grey);
    const std::string huge = Declaring(MakePng(8, 8, {}, false), 16, {0, 0, 0x3E, 0x80, 0, 0, 0x3E, 0x80});
    enum TBeside { kNone, kFifoCover, kZeroFolder, kFifoCoverGoodFolder, kGoodCover, kHugeCover };
    const struct {
        const char* Name;
        std::string Embedded;  // empty: none
        TBeside Beside;
        const char* Why;        // after "Cover picture of SONG passed over: "
        bool Cover;             // the song lands with one
        const char* Estimated;  // FolderCoverPath's file; "": none
    } cases[] = {
        {"a FIFO cover.jpg", "", kFifoCover, "cover.jpg: it is not a regular file", false, ""},
        {"Folder.jpg linked to /dev/zero", "", kZeroFolder, "Folder.jpg: it is not a regular file", false, ""},
        {"a FIFO cover.jpg and a folder.jpg", "", kFifoCoverGoodFolder, "cover.jpg: it is not a regular file", true,
         "folder.jpg"},
        {"its own picture too large", huge, kNone, "16000 x 16000 pixels, more than the 24 million a cover may have",
         false, ""},
        {"its own picture too large, a cover.jpg", huge, kGoodCover,
         "16000 x 16000 pixels, more than the 24 million a cover may have", true, "cover.jpg"},
        {"its own picture no picture", "no picture at all", kNone, "not a picture in a format this program reads",
         false, ""},
        {"cover.jpg too large", "", kHugeCover,
         "cover.jpg: 16000 x 16000 pixels, more than the 24 million a cover may have", false, "cover.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TempDir dir;
        const std::string album = dir / "album";
        std::filesystem::create_directory(album);
        const std::string song = album + "/song.flac";
        if (c.Embedded.empty())
            testsupport::MakeAudio(song, TFixtureFormat::Flac, {.Seconds = 0.5});
        else
            SongWithCover(song, TFixtureFormat::Flac, c.Embedded);
        switch (c.Beside) {
            case kNone:
                break;
            case kFifoCover:
                ASSERT_EQ(::mkfifo((album + "/cover.jpg").c_str(), 0644), 0);
                break;
            case kZeroFolder:
                std::filesystem::create_symlink("/dev/zero", album + "/Folder.jpg");
                break;
            case kFifoCoverGoodFolder:
                ASSERT_EQ(::mkfifo((album + "/cover.jpg").c_str(), 0644), 0);
                testsupport::WriteFile(album + "/folder.jpg", good);
                break;
            case kGoodCover:
                testsupport::WriteFile(album + "/cover.jpg", good);
                break;
            case kHugeCover:
                testsupport::WriteFile(album + "/cover.jpg", huge);
                break;
        }
        const TLanded landed = ConvertForTheCar(song);
        ASSERT_TRUE(landed.Result.Ok()) << landed.Result.Error;
        EXPECT_EQ(landed.Result.Warning, "Cover picture of " + song + " passed over: " + c.Why + ".");
        EXPECT_EQ(!landed.Cover.empty(), c.Cover);
        if (c.Cover) {
            EXPECT_EQ(testsupport::JpegHeader(landed.Cover).Width, 300);
        }

        const std::string estimated = FolderCoverPath(song);
        EXPECT_EQ(estimated, *c.Estimated ? album + "/" + c.Estimated : std::string());
        int w = 0, h = 0;
        std::int64_t bytes = 0;
        if (c.Beside == kFifoCover || c.Beside == kFifoCoverGoodFolder) {
            EXPECT_FALSE(ReadCoverFile(album + "/cover.jpg", w, h, bytes));
        }
        if (c.Beside == kZeroFolder) {
            EXPECT_FALSE(ReadCoverFile(album + "/Folder.jpg", w, h, bytes));
        }
    }
}

// Memory that runs out while a cover decodes (in a child, its address space
// held to a few MB more than it has) passes that cover over with its
// reason; nothing aborts. (A progressive JPEG's coefficients are held to a
// bound of libjpeg's own, kMaxCoverPixels' worth.)
TEST(CoverArt, CoverThatFindsNoMemoryIsPassedOver) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves the address space this holds back";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer reserves the address space this holds back";
#endif
#endif
    // Its frame (72 MB) is larger than any block earlier tests can have
    // left free, so the decoder must ask the system for it.
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"PNG", MakePng(4000, 6000, {200, 30, 90, 255}, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(FitCover(c.Bytes, 300).Jpeg.empty());  // with memory enough, it fits
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (6u << 20);
            const rlimit limit{room, room};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            av_log_set_level(AV_LOG_QUIET);  // the fixtures' level may stand
            const TCoverFit fit = FitCover(c.Bytes, 300);
            ::_exit(fit.Jpeg.empty() && fit.Why == "there was not enough memory to decode it" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
