// Peak memory of a converting fill: the conversion pool on 15 converters
// (as on a 15-core machine), its outputs read by one writer as a fill reads
// them, with no cache. Each case runs in a process of its own and prints its
// peak resident size, so the cases compare:
//   short songs  15 songs of 30 s: the floor
//   long song    one song of 10 hours among 14 of 30 s
//   huge covers  three songs whose embedded cover is a 16000 x 16000 PNG,
//                among 12 of 30 s
// The aim: the figure grows with the converters, not with a song's length
// or a cover's pixels (under 400 MB). Never fails on a figure.
// The fixture goes below $TF_BENCH_DIR (default: the temp folder).
// Usage: bench_memory [hours of the long song (default 10) [converters (default 15) [car|phone]]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "BenchSupport.h"
#include "core/audio/uConversionPool.h"

namespace fs = std::filesystem;

namespace {

// A flat 16000 x 16000 PNG (about a megabyte) through libavcodec's encoder.
std::string HugePng(int side) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) throw std::runtime_error("no PNG encoder");
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = side;
    enc->height = side;
    enc->pix_fmt = AV_PIX_FMT_RGB24;
    enc->time_base = {1, 1};
    if (avcodec_open2(enc, codec, nullptr) < 0) throw std::runtime_error("PNG encoder");
    AVFrame* frame = av_frame_alloc();
    frame->width = side;
    frame->height = side;
    frame->format = AV_PIX_FMT_RGB24;
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < side; ++y) std::memset(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], 0x60, static_cast<std::size_t>(side) * 3);
    AVPacket* packet = av_packet_alloc();
    std::string png;
    if (avcodec_send_frame(enc, frame) >= 0 && avcodec_receive_packet(enc, packet) >= 0)
        png.assign(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    if (png.empty()) throw std::runtime_error("PNG encoding failed");
    return png;
}

void EmbedPng(const std::string& flac, const std::string& png) {
    TagLib::FLAC::File f(flac.c_str());
    auto* picture = new TagLib::FLAC::Picture;
    picture->setMimeType("image/png");
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setData(TagLib::ByteVector(png.data(), static_cast<unsigned>(png.size())));
    f.addPicture(picture);
    if (!f.save()) throw std::runtime_error("cannot tag " + flac);
}

struct TFixture {
    std::vector<std::string> Short;  // 15 of 30 s
    std::string Long;
    std::vector<std::string> Covered;  // 3 of 30 s with a huge cover
};

TFixture Paths(const std::string& dir) {
    TFixture f;
    for (int i = 0; i < 15; ++i) f.Short.push_back(dir + "/short" + std::to_string(i) + ".flac");
    f.Long = dir + "/long.flac";
    for (int i = 0; i < 3; ++i) f.Covered.push_back(dir + "/covered" + std::to_string(i) + ".flac");
    return f;
}

void Make(const TFixture& f, double hours) {
    using testsupport::TFixtureFormat;
    for (const auto& path : f.Short)
        if (!fs::exists(path)) testsupport::MakeAudio(path, TFixtureFormat::Flac, {.Seconds = 30});
    // Mono at 22.05 kHz keeps the fixture small; it converts at 44.1 kHz.
    const std::string stamp = f.Long + "." + std::to_string(hours) + "h";
    if (!fs::exists(stamp)) {
        testsupport::MakeAudio(f.Long, TFixtureFormat::Flac,
                               {.Seconds = hours * 3600, .SampleRate = 22050, .Channels = 1});
        std::FILE* s = std::fopen(stamp.c_str(), "w");
        if (s != nullptr) std::fclose(s);
    }
    bool covered = true;
    for (const auto& path : f.Covered) covered = covered && fs::exists(path);
    if (!covered) {
        const std::string png = HugePng(16000);
        std::printf("  cover: %zu bytes of PNG, 16000 x 16000\n", png.size());
        for (const auto& path : f.Covered) {
            testsupport::MakeAudio(path, TFixtureFormat::Flac, {.Seconds = 30});
            EmbedPng(path, png);
        }
    }
}

// What the fill's writer does: takes each output in order and reads it
// through.
void Fill(const std::vector<std::string>& songs, int converters, const TConversion& conversion) {
    TConversionPool pool(conversion, nullptr, converters);
    pool.Add(songs);
    pool.CloseInput();
    TConverted item;
    std::vector<char> buffer(256 << 10);
    std::int64_t bytes = 0;
    while (pool.Next(item) == TConversionPool::TWait::Ready) {
        if (!item.Ok()) throw std::runtime_error(item.Source + ": " + item.Error);
        for (std::int64_t n; (n = item.Read(buffer.data(), buffer.size())) > 0;) bytes += n;
        if (bytes <= 0) throw std::runtime_error("empty output");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double hours = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int converters = argc > 2 ? std::atoi(argv[2]) : 15;
    const bool phone = argc > 3 && std::string(argv[3]) == "phone";
    const TConversion conversion = phone ? TConversion{TOutputFormat::Aac, 256, 48000, TTagFormat::Mp4, 300} : TConversion{};
    const char* base = std::getenv("TF_BENCH_DIR");
    const std::string dir = (base != nullptr ? std::string(base) : fs::temp_directory_path().string()) + "/tf-bench-memory";
    fs::create_directories(dir);
    const TFixture f = Paths(dir);
    std::printf("bench_memory: %d converters to %s, long song %.1f h, fixture in %s\n", converters,
                phone ? "AAC (phone)" : "MP3 (car)", hours, dir.c_str());
    if (bench::PeakOf([&] { Make(f, hours); }, false).Mb < 0) {
        std::printf("  the fixture could not be made\n");
        return 0;
    }

    std::vector<std::string> longCase(f.Short.begin(), f.Short.begin() + 14);
    longCase.insert(longCase.begin(), f.Long);
    std::vector<std::string> coverCase(f.Short.begin(), f.Short.begin() + 12);
    coverCase.insert(coverCase.begin(), f.Covered.begin(), f.Covered.end());
    const struct {
        const char* Name;
        const std::vector<std::string>& Songs;
    } cases[] = {{"short songs", f.Short}, {"long song", longCase}, {"huge covers", coverCase}};
    for (const auto& c : cases) {
        const long mb = bench::PeakOf([&] { Fill(c.Songs, converters, conversion); }, false).Mb;
        if (mb < 0)
            std::printf("  %-12s failed\n", c.Name);
        else
            std::printf("  %-12s peak RSS %5ld MB%s\n", c.Name, mb, mb < 400 ? "" : "   (aim: under 400 MB)");
    }
    return 0;
}
