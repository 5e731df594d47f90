#include "core/audio/uCoverArt.h"

#include <jerror.h>
#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/audio/uAv.h"
#include "core/audio/uJpegErrors.h"
#include "core/log/uLogTexts.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {
// Covers beside a song are a few MB at the most; a larger file is passed over.
constexpr std::int64_t kMaxCoverFileBytes = 32 << 20;
// What libjpeg may hold for one picture (a progressive one keeps all its
// coefficients): enough for kMaxCoverPixels in 4:4:4, a backstop to the
// header's check.
constexpr long kMaxJpegMemory = static_cast<long>(kMaxCoverPixels) * 8;

enum class TDecoded { Ok, Failed, NoMemory };

// ---- headers ----------------------------------------------------------

std::uint32_t Be16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }
std::uint32_t Be32(const unsigned char* p) { return Be16(p) << 16 | Be16(p + 2); }
std::uint32_t Le16(const unsigned char* p) { return static_cast<std::uint32_t>(p[1]) << 8 | p[0]; }
std::uint32_t Le24(const unsigned char* p) { return static_cast<std::uint32_t>(p[2]) << 16 | Le16(p); }
std::uint32_t Le32(const unsigned char* p) { return Le16(p + 2) << 16 | Le16(p); }

bool Sized(std::int64_t w, std::int64_t h, int& width, int& height) {
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool JpegSize(const unsigned char* p, std::size_t size, int& width, int& height) {
    // Walk the segments to the frame header (SOF0…SOF15 but DHT, JPG, DAC).
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (p[at] != 0xFF) return false;
        const unsigned char marker = p[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        const std::size_t length = Be16(p + at + 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (at + 9 > size) return false;
            return Sized(Be16(p + at + 7), Be16(p + at + 5), width, height);
        }
        if (marker == 0xDA || marker == 0xD9 || length < 2) return false;  // image data before any frame header
        at += 2 + length;
    }
    return false;
}

bool BmpSize(const unsigned char* p, std::size_t size, int& width, int& height) {
    if (size < 26) return false;
    if (Le32(p + 14) == 12) return Sized(Le16(p + 18), Le16(p + 20), width, height);  // OS/2's core header
    const auto w = static_cast<std::int32_t>(Le32(p + 18));
    const auto h = static_cast<std::int32_t>(Le32(p + 22));  // below 0: rows top to bottom
    return Sized(w, h < 0 ? -static_cast<std::int64_t>(h) : h, width, height);
}

bool WebpSize(const unsigned char* p, std::size_t size, int& width, int& height) {
    if (size < 30) return false;
    if (std::memcmp(p + 12, "VP8X", 4) == 0) return Sized(Le24(p + 24) + 1, Le24(p + 27) + 1, width, height);
    if (std::memcmp(p + 12, "VP8L", 4) == 0 && p[20] == 0x2F) {
        const std::uint32_t bits = Le32(p + 21);
        return Sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, width, height);
    }
    if (std::memcmp(p + 12, "VP8 ", 4) == 0 && p[23] == 0x9D && p[24] == 0x01 && p[25] == 0x2A)
        return Sized(Le16(p + 26) & 0x3FFF, Le16(p + 28) & 0x3FFF, width, height);
    return false;
}

bool IsJpeg(std::string_view bytes) {
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

AVCodecID PictureCodec(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return AV_CODEC_ID_PNG;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return AV_CODEC_ID_GIF;
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return AV_CODEC_ID_WEBP;
    if (b.size() >= 2 && b.substr(0, 2) == "BM") return AV_CODEC_ID_BMP;
    return AV_CODEC_ID_NONE;
}

// ---- where decoded rows go --------------------------------------------

// Takes a picture's rows of 8-bit RGB, top to bottom, as a decoder gives them.
class IRows {
public:
    virtual ~IRows() = default;
    virtual void Begin(int width, int height) = 0;
    virtual void Row(const std::uint8_t* rgb) = 0;
};

// The whole picture, as it is.
class TCollect final : public IRows {
public:
    void Begin(int width, int height) override {
        Image.Width = width;
        Image.Height = height;
        Image.Rgb.resize(static_cast<std::size_t>(width) * height * 3);
        Y = 0;
    }
    void Row(const std::uint8_t* rgb) override {
        if (Y >= Image.Height) return;
        std::memcpy(Image.Rgb.data() + static_cast<std::size_t>(Y) * Image.Width * 3, rgb,
                    static_cast<std::size_t>(Image.Width) * 3);
        ++Y;
    }
    TImage Image;

private:
    int Y = 0;
};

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

std::uint8_t Clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Area averaging, a row at a time: across as each row comes, down into the
// two output rows a source row can touch. Holds the output and two rows of
// sums, never the source.
class TRowScaler final : public IRows {
public:
    explicit TRowScaler(int maxPx) : MaxPx(maxPx) {}

    void Begin(int width, int height) override {
        InHeight = height;
        Out.Width = width;
        Out.Height = height;
        if (width > MaxPx || height > MaxPx) {
            const bool wide = width >= height;
            Out.Width =
                wide ? MaxPx : std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * MaxPx / height)));
            Out.Height =
                wide ? std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * MaxPx / width))) : MaxPx;
        }
        Across = Spans(width, Out.Width);
        Down = Spans(height, Out.Height);
        Out.Rgb.assign(static_cast<std::size_t>(Out.Width) * Out.Height * 3, 0);
        Line.assign(static_cast<std::size_t>(Out.Width) * 3, 0.0f);
        for (auto& sums : Sums) sums.assign(Line.size(), 0.0f);
        Y = Next = 0;
    }

    void Row(const std::uint8_t* in) override {
        if (Y >= InHeight) return;
        for (int x = 0; x < Out.Width; ++x) {
            const TSpan& span = Across[static_cast<std::size_t>(x)];
            float sum[3] = {0, 0, 0};
            for (std::size_t i = 0; i < span.Weights.size(); ++i)
                for (int c = 0; c < 3; ++c) sum[c] += span.Weights[i] * in[(span.First + i) * 3 + c];
            for (int c = 0; c < 3; ++c) Line[static_cast<std::size_t>(x) * 3 + c] = sum[c];
        }
        for (int o = Next; o < Out.Height && Down[static_cast<std::size_t>(o)].First <= Y; ++o) {
            const TSpan& span = Down[static_cast<std::size_t>(o)];
            const auto i = static_cast<std::size_t>(Y - span.First);
            if (i >= span.Weights.size()) continue;
            std::vector<float>& sums = Sums[static_cast<std::size_t>(o) % kRows];
            for (std::size_t k = 0; k < Line.size(); ++k) sums[k] += span.Weights[i] * Line[k];
        }
        ++Y;
        while (Next < Out.Height && Down[static_cast<std::size_t>(Next)].First +
                                            static_cast<int>(Down[static_cast<std::size_t>(Next)].Weights.size()) <=
                                        Y)
            Finish(Next++);
    }

    // The picture scaled; rows a short source never gave stay black.
    TImage Take() {
        while (Next < Out.Height) Finish(Next++);
        return std::move(Out);
    }

private:
    // While shrinking, a source row falls in at most two output rows.
    static constexpr std::size_t kRows = 2;

    void Finish(int o) {
        std::vector<float>& sums = Sums[static_cast<std::size_t>(o) % kRows];
        std::uint8_t* out = Out.Rgb.data() + static_cast<std::size_t>(o) * Out.Width * 3;
        for (std::size_t k = 0; k < sums.size(); ++k) out[k] = Clamp8(sums[k]);
        std::fill(sums.begin(), sums.end(), 0.0f);
    }

    const int MaxPx;
    int InHeight = 0;
    TImage Out;
    std::vector<TSpan> Across, Down;
    std::vector<float> Line;
    std::vector<float> Sums[kRows];
    int Y = 0, Next = 0;
};

// ---- JPEG through libjpeg-turbo --------------------------------------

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
// buffers are the caller's, filled here.
TDecoded ReadJpeg(jpeg_decompress_struct& cinfo, TJpegErrorManager& err, std::string_view bytes, int atLeastPx,
                  TJpegHeader& header, IRows* rows, std::vector<std::uint8_t>& row,
                  std::vector<std::uint8_t>& cmykRow) {
    if (setjmp(err.Jump))
        return err.Pub.msg_code == JERR_OUT_OF_MEMORY || err.Pub.msg_code == JERR_NO_BACKING_STORE ? TDecoded::NoMemory
                                                                                                   : TDecoded::Failed;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    header.Width = static_cast<int>(cinfo.image_width);
    header.Height = static_cast<int>(cinfo.image_height);
    header.Plain = !cinfo.progressive_mode && !cinfo.arith_code && cinfo.data_precision == 8 &&
                   (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE);
    if (rows == nullptr) return TDecoded::Ok;
    if (static_cast<std::int64_t>(header.Width) * header.Height > kMaxCoverPixels) return TDecoded::Failed;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // A large picture is decoded at n/8 of its size straight from the DCT,
    // the smallest n that still leaves what the scaler needs.
    const std::int64_t longer = std::max(header.Width, header.Height);
    unsigned num = 1;
    while (num < 8 && (atLeastPx <= 0 || (longer * num + 7) / 8 < atLeastPx)) ++num;
    cinfo.scale_num = num;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    if (static_cast<int>(cinfo.output_components) != (cmyk ? 4 : 3)) return TDecoded::Failed;
    const int width = static_cast<int>(cinfo.output_width);
    rows->Begin(width, static_cast<int>(cinfo.output_height));
    row.resize(static_cast<std::size_t>(width) * 3);
    if (cmyk) cmykRow.resize(static_cast<std::size_t>(width) * 4);
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW target = cmyk ? cmykRow.data() : row.data();
        jpeg_read_scanlines(&cinfo, &target, 1);
        if (cmyk)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    row[static_cast<std::size_t>(x) * 3 + c] =
                        FromCmyk(cmykRow[static_cast<std::size_t>(x) * 4 + c],
                                 cmykRow[static_cast<std::size_t>(x) * 4 + 3], inverted);
        rows->Row(row.data());
    }
    jpeg_finish_decompress(&cinfo);
    return TDecoded::Ok;
}

// `rows` null: the header alone.
TDecoded JpegFile(std::string_view bytes, int atLeastPx, TJpegHeader& header, IRows* rows) {
    jpeg_decompress_struct cinfo{};
    TJpegErrorManager err{};
    cinfo.err = UseJpegErrors(err);
    std::vector<std::uint8_t> row, cmykRow;
    try {
        const TDecoded decoded = ReadJpeg(cinfo, err, bytes, atLeastPx, header, rows, row, cmykRow);
        jpeg_destroy_decompress(&cinfo);
        return decoded;
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
}

bool WriteJpeg(jpeg_compress_struct& cinfo, TJpegErrorManager& err, const TImage& image, int quality,
               unsigned char*& out, unsigned long& size) {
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
        auto* row =
            const_cast<JSAMPROW>(image.Rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * image.Width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// ---- everything else through libavcodec ------------------------------

// Any pixel format the decoders give (RGB in any packing, grey, palette,
// YUV) as rows of 8-bit RGB; transparency is laid over white.
bool FrameRows(const AVFrame& frame, IRows& rows) {
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return false;
    const int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0) return false;
    const bool palette = desc->flags & AV_PIX_FMT_FLAG_PAL;
    const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
    const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    const int colour = palette ? 1 : desc->nb_components - (alpha ? 1 : 0);  // 1: grey or index, 3: RGB or YUV
    if (colour != 1 && colour != 3) return false;
    const bool fullRange = frame.color_range == AVCOL_RANGE_JPEG || std::strncmp(desc->name, "yuvj", 4) == 0;
    rows.Begin(w, h);
    std::vector<std::uint32_t> line[4];
    for (auto& l : line) l.resize(static_cast<std::size_t>(w));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * 3);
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
                return static_cast<double>(line[c][static_cast<std::size_t>(at)]) * 255.0 /
                       ((1u << desc->comp[c].depth) - 1);
            };
            if (palette) {
                const std::uint32_t p =
                    reinterpret_cast<const std::uint32_t*>(data[1])[line[0][static_cast<std::size_t>(x)] & 0xFF];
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
            std::uint8_t* q = out.data() + static_cast<std::size_t>(x) * 3;
            q[0] = Clamp8(r * a + 255 * (1 - a));
            q[1] = Clamp8(g * a + 255 * (1 - a));
            q[2] = Clamp8(b * a + 255 * (1 - a));
        }
        rows.Row(out.data());
    }
    return true;
}

TDecoded DecodeWithLibav(std::string_view bytes, IRows& rows) {
    const AVCodecID id = PictureCodec(bytes);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (codec == nullptr || bytes.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return TDecoded::Failed;
    av::Quiet();
    av::TCodec ctx(avcodec_alloc_context3(codec));
    av::TPacket packet(av_packet_alloc());
    av::TFrame frame(av_frame_alloc());
    if (!ctx || !packet || !frame) return TDecoded::NoMemory;
    ctx->thread_count = 1;
    // The decoder's own check, whatever a header said; it counts the frame
    // with its rows and lines padded, so it leaves room for that.
    ctx->max_pixels = 2 * kMaxCoverPixels;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return TDecoded::Failed;
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return TDecoded::NoMemory;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    if (const int err = avcodec_send_packet(ctx.get(), packet.get()); err < 0)
        return err == AVERROR(ENOMEM) ? TDecoded::NoMemory : TDecoded::Failed;
    avcodec_send_packet(ctx.get(), nullptr);
    if (const int err = avcodec_receive_frame(ctx.get(), frame.get()); err < 0)
        return err == AVERROR(ENOMEM) ? TDecoded::NoMemory : TDecoded::Failed;
    packet.reset();
    return FrameRows(*frame, rows) ? TDecoded::Ok : TDecoded::Failed;
}

// Decodes a picture already known to be within kMaxCoverPixels.
TDecoded Decode(std::string_view bytes, int atLeastPx, IRows& rows) {
    if (IsJpeg(bytes)) {
        TJpegHeader header;
        return JpegFile(bytes, atLeastPx, header, &rows);
    }
    return DecodeWithLibav(bytes, rows);
}

// Why a picture cannot be decoded here, before anything is decoded; empty
// when it can be tried.
std::string Refusal(std::string_view bytes) {
    int width = 0, height = 0;
    if (!ReadPictureSize(bytes, width, height)) return txt::CoverNotAPicture;
    if (static_cast<std::int64_t>(width) * height > kMaxCoverPixels)
        return platform::FormatText(txt::CoverTooManyPixels, {std::to_string(width), std::to_string(height),
                                                              std::to_string(kMaxCoverPixels / 1'000'000)});
    return {};
}

struct TBeside {
    std::string Name;
    std::string Bytes;
};

TBeside ReadCoverBeside(const std::string& source, std::string* why) {
    const std::string folder = platform::FolderPart(source);
    const platform::TFd dir = platform::OpenFolder(folder.empty() ? "." : folder);
    if (dir.get() < 0) return {};
    for (const std::string& name : CoverCandidates(source)) {
        TBeside found{name, {}};
        const int err =
            platform::ReadWholeAt(dir.get(), name, found.Bytes, kMaxCoverFileBytes, platform::TLink::Followed);
        if (err == 0 && !found.Bytes.empty()) return found;
        if (err != 0 && why != nullptr && why->empty())
            *why = platform::FormatText(txt::CoverFileUnreadable,
                                        {name, platform::ReadFailureText(err, kMaxCoverFileBytes)});
    }
    return {};
}

}  // namespace

bool ReadPictureSize(std::string_view bytes, int& width, int& height) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    switch (PictureCodec(bytes)) {
        case AV_CODEC_ID_PNG:
            return size >= 24 && std::memcmp(p + 12, "IHDR", 4) == 0 &&
                   Sized(Be32(p + 16), Be32(p + 20), width, height);
        case AV_CODEC_ID_GIF:
            return size >= 10 && Sized(Le16(p + 6), Le16(p + 8), width, height);
        case AV_CODEC_ID_BMP:
            return BmpSize(p, size, width, height);
        case AV_CODEC_ID_WEBP:
            return WebpSize(p, size, width, height);
        default:
            break;
    }
    return size >= 4 && p[0] == 0xFF && p[1] == 0xD8 && JpegSize(p, size, width, height);
}

TImage DecodeImage(std::string_view bytes, int atLeastPx) {
    if (!Refusal(bytes).empty()) return {};
    TCollect collect;
    if (Decode(bytes, atLeastPx, collect) != TDecoded::Ok) return {};
    return std::move(collect.Image);
}

TImage ScaleToFit(const TImage& image, int maxPx) {
    if (image.Empty() || maxPx <= 0 || (image.Width <= maxPx && image.Height <= maxPx)) return image;
    TRowScaler scaler(maxPx);
    scaler.Begin(image.Width, image.Height);
    for (int y = 0; y < image.Height; ++y) scaler.Row(image.Rgb.data() + static_cast<std::size_t>(y) * image.Width * 3);
    return scaler.Take();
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
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    std::string out;
    if (ok && buffer != nullptr) out.assign(reinterpret_cast<const char*>(buffer), size);
    return out;
}

TCoverFit FitCover(std::string_view picture, int maxPx) {
    TCoverFit fit;
    if (picture.empty() || maxPx <= 0) return fit;
    fit.Why = Refusal(picture);
    if (!fit.Why.empty()) return fit;
    try {
        if (IsJpeg(picture)) {
            TJpegHeader header;
            if (JpegFile(picture, 0, header, nullptr) == TDecoded::Ok && header.Plain && header.Width <= maxPx &&
                header.Height <= maxPx && header.Width > 0 && header.Height > 0) {
                fit.Jpeg = picture;
                return fit;
            }
        }
        TRowScaler scaler(maxPx);
        const TDecoded decoded = Decode(picture, maxPx, scaler);
        if (decoded == TDecoded::Ok) fit.Jpeg = EncodeBaselineJpeg(scaler.Take());
        if (decoded == TDecoded::NoMemory)
            fit.Why = txt::CoverNoMemory;
        else if (fit.Jpeg.empty())
            fit.Why = txt::CoverUndecodable;
    } catch (const std::bad_alloc&) {
        fit.Jpeg.clear();
        fit.Why = txt::CoverNoMemory;
    }
    return fit;
}

TCoverFit CoverFor(std::string_view embedded, const std::string& source, int maxPx) {
    if (maxPx <= 0) return {};
    TCoverFit own = FitCover(embedded, maxPx);
    if (!own.Jpeg.empty()) return own;
    std::string unreadable;
    const TBeside beside = ReadCoverBeside(source, &unreadable);
    TCoverFit other = FitCover(beside.Bytes, maxPx);
    if (!other.Why.empty()) other.Why = platform::FormatText(txt::CoverFileUnreadable, {beside.Name, other.Why});
    if (!unreadable.empty()) other.Why = unreadable;
    if (!own.Why.empty()) other.Why = own.Why;
    return other;
}

std::vector<std::string> CoverCandidates(const std::string& source) {
    std::vector<std::string> names;
    const std::string folder = platform::FolderPart(source);
    const platform::TFd dir = platform::OpenFolder(folder.empty() ? "." : folder);
    if (dir.get() < 0) return names;
    platform::TFolderListing listing;
    if (platform::ListFolder(dir.get(), listing) != 0) return names;
    for (const char* wanted : {"cover.jpg", "folder.jpg"}) {
        const std::size_t first = names.size();
        for (const auto& entry : listing.Entries)
            if (const char* name = listing.Name(entry); platform::AsciiLower(name) == wanted) names.emplace_back(name);
        std::sort(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());  // the same one on every run
    }
    return names;
}

std::string CoverBeside(const std::string& source, std::string* why) { return ReadCoverBeside(source, why).Bytes; }

int FindStreamInfo(AVFormatContext& format) {
    std::vector<AVDictionary*> options(format.nb_streams, nullptr);
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set(&options[i], "max_pixels", "1", 0);  // its decoder takes no frame at all
    const int result = avformat_find_stream_info(&format, options.empty() ? nullptr : options.data());
    for (AVDictionary*& d : options) av_dict_free(&d);
    return result;
}

int FrontCoverStream(const AVFormatContext& format) {
    int chosen = -1;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* st = format.streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0) continue;
        const AVDictionaryEntry* kind = av_dict_get(st->metadata, "comment", nullptr, 0);
        const bool front = kind != nullptr && std::strcmp(kind->value, "Cover (front)") == 0;
        if (chosen < 0 || front) chosen = static_cast<int>(i);
        if (front) break;
    }
    return chosen;
}
