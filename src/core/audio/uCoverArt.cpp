#include "core/audio/uCoverArt.h"

#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/audio/uJpegErrors.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {
// Covers beside a song are a few MB at the most; a larger file is passed over.
constexpr std::int64_t kMaxCoverFileBytes = 32 << 20;

// ---- JPEG through libjpeg-turbo --------------------------------------

bool IsJpeg(std::string_view bytes) {
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

struct TJpegHeader {
    int Width = 0;
    int Height = 0;
    // Sequential Huffman-coded 8-bit YCbCr or grey: what every player decodes.
    bool Plain = false;
};

// CMYK as Photoshop writes it (inverted, with an Adobe marker) or not.
std::uint8_t FromCmyk(int c, int k, bool inverted) {
    return static_cast<std::uint8_t>(inverted ? c * k / 255 : (255 - c) * (255 - k) / 255);
}

// No object with a destructor may live between setjmp and a jump: the
// picture is made by the caller and filled here.
bool ReadJpeg(jpeg_decompress_struct& cinfo, TJpegErrorManager& err, std::string_view bytes, int atLeastPx,
              bool headerOnly, TJpegHeader& header, TImage& image, std::vector<std::uint8_t>& cmykRow) {
    if (setjmp(err.Jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    header.Width = static_cast<int>(cinfo.image_width);
    header.Height = static_cast<int>(cinfo.image_height);
    header.Plain = !cinfo.progressive_mode && !cinfo.arith_code && cinfo.data_precision == 8 &&
                   (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE);
    if (headerOnly) return true;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // A large picture is decoded at 1/2, 1/4 or 1/8 of its size straight
    // from the DCT, never below what the scaler needs.
    const int longer = std::max(header.Width, header.Height);
    unsigned denom = 1;
    while (atLeastPx > 0 && denom < 8 && (longer + static_cast<int>(denom) * 2 - 1) / (static_cast<int>(denom) * 2) >= atLeastPx)
        denom *= 2;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    if (components != (cmyk ? 4 : 3)) return false;
    image.Width = static_cast<int>(cinfo.output_width);
    image.Height = static_cast<int>(cinfo.output_height);
    image.Rgb.resize(static_cast<std::size_t>(image.Width) * image.Height * 3);
    std::vector<std::uint8_t>& row = image.Rgb;
    if (cmyk) cmykRow.resize(static_cast<std::size_t>(image.Width) * 4);
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        const std::size_t y = cinfo.output_scanline;
        JSAMPROW target = cmyk ? cmykRow.data() : row.data() + y * image.Width * 3;
        jpeg_read_scanlines(&cinfo, &target, 1);
        if (cmyk)
            for (int x = 0; x < image.Width; ++x) {
                const std::uint8_t* p = cmykRow.data() + x * 4;
                std::uint8_t* q = row.data() + (y * image.Width + x) * 3;
                for (int c = 0; c < 3; ++c) q[c] = FromCmyk(p[c], p[3], inverted);
            }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool JpegFile(std::string_view bytes, int atLeastPx, bool headerOnly, TJpegHeader& header, TImage& image) {
    jpeg_decompress_struct cinfo{};
    TJpegErrorManager err{};
    cinfo.err = UseJpegErrors(err);
    std::vector<std::uint8_t> cmykRow;
    const bool ok = ReadJpeg(cinfo, err, bytes, atLeastPx, headerOnly, header, image, cmykRow);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool WriteJpeg(jpeg_compress_struct& cinfo, TJpegErrorManager& err, const TImage& image, int quality, unsigned char*& out,
               unsigned long& size) {
    if (setjmp(err.Jump)) return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.Width);
    cinfo.image_height = static_cast<JDIMENSION>(image.Height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);  // 8-bit tables: baseline
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(image.Rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * image.Width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// ---- everything else through libavcodec ------------------------------

AVCodecID PictureCodec(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return AV_CODEC_ID_PNG;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return AV_CODEC_ID_GIF;
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return AV_CODEC_ID_WEBP;
    if (b.size() >= 2 && b.substr(0, 2) == "BM") return AV_CODEC_ID_BMP;
    return AV_CODEC_ID_NONE;
}

struct CodecFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::uint8_t Clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Any pixel format the decoders give (RGB in any packing, grey, palette,
// YUV) as 8-bit RGB; transparency is laid over white.
bool ToRgb(const AVFrame& frame, TImage& image) {
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return false;
    const int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0) return false;
    image.Width = w;
    image.Height = h;
    image.Rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
    const bool palette = desc->flags & AV_PIX_FMT_FLAG_PAL;
    const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
    const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    const int colour = palette ? 1 : desc->nb_components - (alpha ? 1 : 0);  // 1: grey or index, 3: RGB or YUV
    if (colour != 1 && colour != 3) return false;
    const bool fullRange = frame.color_range == AVCOL_RANGE_JPEG || std::strncmp(desc->name, "yuvj", 4) == 0;
    std::vector<std::uint32_t> line[4];
    for (auto& l : line) l.resize(static_cast<std::size_t>(w));
    const std::uint8_t* const* data = frame.data;
    for (int y = 0; y < h; ++y) {
        for (int c = 0; c < desc->nb_components; ++c) {
            const bool chroma = !rgb && !palette && colour == 3 && (c == 1 || c == 2);
            const int cy = chroma ? y >> desc->log2_chroma_h : y;
            const int cw = chroma ? -((-w) >> desc->log2_chroma_w) : w;
            av_read_image_line2(line[c].data(), const_cast<const std::uint8_t**>(data), frame.linesize, desc, 0, cy, c,
                                cw, 0, 4);
        }
        for (int x = 0; x < w; ++x) {
            double r = 0, g = 0, b = 0, a = 1;
            const auto value = [&](int c, int at) {
                return static_cast<double>(line[c][at]) * 255.0 / ((1u << desc->comp[c].depth) - 1);
            };
            if (palette) {
                const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data[1])[line[0][x] & 0xFF];
                r = (p >> 16) & 0xFF;
                g = (p >> 8) & 0xFF;
                b = p & 0xFF;
                a = ((p >> 24) & 0xFF) / 255.0;
            } else if (colour == 1) {
                r = g = b = value(0, x);
                if (alpha) a = value(1, x) / 255.0;
            } else if (rgb) {
                r = value(0, x);
                g = value(1, x);
                b = value(2, x);
                if (alpha) a = value(3, x) / 255.0;
            } else {
                const int cx = x >> desc->log2_chroma_w;
                double yy = value(0, x), u = value(1, cx) - 128, v = value(2, cx) - 128;
                if (!fullRange) {
                    yy = (yy - 16) * 255.0 / 219.0;
                    u *= 255.0 / 224.0;
                    v *= 255.0 / 224.0;
                }
                r = yy + 1.402 * v;
                g = yy - 0.344136 * u - 0.714136 * v;
                b = yy + 1.772 * u;
                if (alpha) a = value(3, x) / 255.0;
            }
            std::uint8_t* q = image.Rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            q[0] = Clamp8(r * a + 255 * (1 - a));
            q[1] = Clamp8(g * a + 255 * (1 - a));
            q[2] = Clamp8(b * a + 255 * (1 - a));
        }
    }
    return true;
}

TImage DecodeWithLibav(std::string_view bytes) {
    const AVCodecID id = PictureCodec(bytes);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (codec == nullptr) return {};
    std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!ctx || !packet || !frame) return {};
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return {};
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return {};
    std::memcpy(packet->data, bytes.data(), bytes.size());
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return {};
    avcodec_send_packet(ctx.get(), nullptr);
    if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return {};
    TImage image;
    if (!ToRgb(*frame, image)) return {};
    return image;
}

// ---- the scaler -------------------------------------------------------

// What one output pixel takes of the source along one axis: the source
// pixels it covers, each weighted by how much of it is covered.
struct TSpan {
    int First = 0;
    std::vector<float> Weights;
};

std::vector<TSpan> Spans(int from, int to) {
    std::vector<TSpan> spans(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int o = 0; o < to; ++o) {
        const double begin = o * scale, end = (o + 1) * scale;
        TSpan& span = spans[static_cast<std::size_t>(o)];
        span.First = static_cast<int>(begin);
        for (int s = span.First; s < from && s < end; ++s) {
            const double covered = std::min<double>(s + 1, end) - std::max<double>(s, begin);
            if (covered > 0) span.Weights.push_back(static_cast<float>(covered / scale));
        }
    }
    return spans;
}

}  // namespace

TImage DecodeImage(std::string_view bytes, int atLeastPx) {
    if (IsJpeg(bytes)) {
        TJpegHeader header;
        TImage image;
        if (JpegFile(bytes, atLeastPx, false, header, image)) return image;
        return {};
    }
    return DecodeWithLibav(bytes);
}

TImage ScaleToFit(const TImage& image, int maxPx) {
    if (image.Empty() || maxPx <= 0 || (image.Width <= maxPx && image.Height <= maxPx)) return image;
    const bool wide = image.Width >= image.Height;
    const int w = wide ? maxPx : std::max(1, static_cast<int>(std::lround(static_cast<double>(image.Width) * maxPx / image.Height)));
    const int h = wide ? std::max(1, static_cast<int>(std::lround(static_cast<double>(image.Height) * maxPx / image.Width))) : maxPx;
    const auto across = Spans(image.Width, w);
    const auto down = Spans(image.Height, h);
    // Across first, into a float picture of the new width and old height.
    std::vector<float> rows(static_cast<std::size_t>(w) * image.Height * 3);
    for (int y = 0; y < image.Height; ++y) {
        const std::uint8_t* in = image.Rgb.data() + static_cast<std::size_t>(y) * image.Width * 3;
        float* out = rows.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            const TSpan& span = across[static_cast<std::size_t>(x)];
            float sum[3] = {0, 0, 0};
            for (std::size_t i = 0; i < span.Weights.size(); ++i)
                for (int c = 0; c < 3; ++c) sum[c] += span.Weights[i] * in[(span.First + i) * 3 + c];
            for (int c = 0; c < 3; ++c) out[x * 3 + c] = sum[c];
        }
    }
    TImage scaled;
    scaled.Width = w;
    scaled.Height = h;
    scaled.Rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const TSpan& span = down[static_cast<std::size_t>(y)];
        std::uint8_t* out = scaled.Rgb.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w * 3; ++x) {
            float sum = 0;
            for (std::size_t i = 0; i < span.Weights.size(); ++i)
                sum += span.Weights[i] * rows[(span.First + i) * w * 3 + x];
            out[x] = Clamp8(sum);
        }
    }
    return scaled;
}

std::string EncodeBaselineJpeg(const TImage& image, int quality) {
    if (image.Empty()) return {};
    jpeg_compress_struct cinfo{};
    TJpegErrorManager err{};
    cinfo.err = UseJpegErrors(err);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = WriteJpeg(cinfo, err, image, quality, buffer, size);
    jpeg_destroy_compress(&cinfo);
    std::string out;
    if (ok && buffer != nullptr) out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::string FitCover(std::string_view picture, int maxPx) {
    if (picture.empty() || maxPx <= 0) return {};
    if (IsJpeg(picture)) {
        TJpegHeader header;
        TImage none;
        if (JpegFile(picture, 0, true, header, none) && header.Plain && header.Width <= maxPx && header.Height <= maxPx &&
            header.Width > 0 && header.Height > 0)
            return std::string(picture);
    }
    return EncodeBaselineJpeg(ScaleToFit(DecodeImage(picture, maxPx), maxPx));
}

std::string CoverBeside(const std::string& source) {
    const std::string folder = platform::FolderPart(source);
    const platform::TFd dir = platform::OpenFolder(folder.empty() ? "." : folder);
    if (dir.get() < 0) return {};
    platform::TFolderListing listing;
    if (platform::ListFolder(dir.get(), listing) != 0) return {};
    for (const char* wanted : {"cover.jpg", "folder.jpg"}) {
        for (const auto& entry : listing.Entries) {
            const char* name = listing.Name(entry);
            if (platform::AsciiLower(name) != wanted) continue;
            std::string bytes;
            if (platform::ReadWholeAt(dir.get(), name, bytes, kMaxCoverFileBytes, platform::TLink::Followed) == 0 &&
                !bytes.empty())
                return bytes;
        }
    }
    return {};
}
