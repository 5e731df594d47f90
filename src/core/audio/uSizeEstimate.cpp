#include "core/audio/uSizeEstimate.h"

#include <algorithm>
#include <cmath>

#include "core/audio/uMpegAudio.h"

namespace {

constexpr std::int64_t kLameDelay = 576;  // samples LAME puts before the first
constexpr std::int64_t kMp3FrameSamples = 1152;
constexpr std::int64_t kId3v2Header = 10;
constexpr std::int64_t kTagLibPadding = 1024;  // what TagLib pads a tag it writes anew with
constexpr std::int64_t kId3v1 = 128;
// APIC: frame header, text encoding, "image/jpeg\0", picture type, empty description.
constexpr std::int64_t kApicOverhead = 10 + 1 + 11 + 1 + 1;

constexpr std::int64_t kAacFrameSamples = 1024;
constexpr std::int64_t kAacPriming = 1024;  // FFmpeg's AAC encoder's delay
// ftyp, moov with its track, sample description and the encoder's name: what
// an .m4a holds besides the frames and their tables, as FFmpeg's muxer writes it.
constexpr std::int64_t kM4aFixed = 36 + 763 + 8;
constexpr std::int64_t kM4aChunkBytes = 512 * 1024;  // a chunk offset (4 bytes) per this much audio, at most
constexpr std::int64_t kM4aTagBoxes = 8 + 12 + 33 + 8;  // udta, meta, hdlr, ilst
constexpr std::int64_t kM4aCoverBoxes = 8 + 16;          // covr and its data box
// FFmpeg's AAC encoder holds its average to about ±0.3 % on music; the
// estimate stays above that.
constexpr double kAacMargin = 0.015;
constexpr std::int64_t kAacMarginBytes = 4096;

std::int64_t OutputSamples(const TConversion& to, const TAudioInfo& info) {
    const int rate = ConvertedSampleRate(to, info.SampleRate);
    return static_cast<std::int64_t>(std::llround(std::max(0.0, info.Duration) * rate));
}

// The cover a conversion carries: the file's own, else the one beside it.
TCoverSize CoverOf(const TAudioInfo& info, const TCoverSize* folderCover) {
    if (info.HasCoverArt) return {info.CoverWidth, info.CoverHeight, info.CoverBytes};
    if (folderCover != nullptr) return *folderCover;
    return {};
}

}  // namespace

std::int64_t Mp3FramesFor(std::int64_t samples) {
    // LAME pads the end so the last frame's MDCT has a full frame after it:
    // to a whole frame, and by one more when less than half a frame was left.
    const std::int64_t withDelay = samples + kLameDelay;
    std::int64_t padding = kMp3FrameSamples - withDelay % kMp3FrameSamples;
    if (padding < kLameDelay) padding += kMp3FrameSamples;
    return (withDelay + padding) / kMp3FrameSamples;
}

std::int64_t EstimateCoverBytes(const TConversion& to, const TCoverSize& source) {
    if (to.CoverMaxPx <= 0 || source.Bytes <= 0) return 0;
    const int longest = std::max(source.Width, source.Height);
    if (longest > 0 && longest <= to.CoverMaxPx) return source.Bytes;
    // Scaled to fit and encoded again: about 2.8 bits a pixel, a detailed
    // picture at high quality; never more than the source gave.
    double pixels = static_cast<double>(to.CoverMaxPx) * to.CoverMaxPx;
    if (longest > 0) {
        const double scale = static_cast<double>(to.CoverMaxPx) / longest;
        pixels = std::max(1.0, std::round(source.Width * scale)) * std::max(1.0, std::round(source.Height * scale));
    }
    const auto scaled = static_cast<std::int64_t>(2000 + pixels * 0.35);
    return std::min(scaled, source.Bytes + 2000);
}

std::int64_t EstimateMp3Size(const TConversion& to, const TAudioInfo& info, const TCoverSize* folderCover) {
    const int rate = ConvertedSampleRate(to, info.SampleRate);
    const std::int64_t frames = Mp3FramesFor(OutputSamples(to, info));
    const int whole = Mp3FrameBytes(1, to.BitRateKbps, rate);
    const double average = Mp3AverageFrameBytes(1, to.BitRateKbps, rate);
    // LAME adds a padding byte to as many frames as keep the average.
    const auto paddings = static_cast<std::int64_t>(std::floor(static_cast<double>(frames) * (average - whole)));
    const std::int64_t audio = frames * whole + paddings;
    const std::int64_t infoFrame = whole;

    const std::int64_t cover = EstimateCoverBytes(to, CoverOf(info, folderCover));
    const std::int64_t id3v2 = kId3v2Header + info.TagBytes + (cover > 0 ? kApicOverhead + cover : 0) + kTagLibPadding;
    return id3v2 + infoFrame + audio + kId3v1;
}

std::int64_t EstimateM4aSize(const TConversion& to, const TAudioInfo& info, const TCoverSize* folderCover) {
    const int rate = ConvertedSampleRate(to, info.SampleRate);
    const std::int64_t samples = OutputSamples(to, info);
    const std::int64_t frames = (samples + kAacPriming + kAacFrameSamples - 1) / kAacFrameSamples;
    const double frameBytes = static_cast<double>(to.BitRateKbps) * 1000 / 8 * kAacFrameSamples / rate;
    const auto audio = static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * frameBytes));
    const std::int64_t chunks = audio / kM4aChunkBytes + 1;
    const std::int64_t tables = 4 * frames + 4 * chunks;  // stsz, stco

    const std::int64_t cover = EstimateCoverBytes(to, CoverOf(info, folderCover));
    const std::int64_t tags = kM4aTagBoxes + info.TagBytes + (cover > 0 ? kM4aCoverBoxes + cover : 0);
    const auto margin = static_cast<std::int64_t>(std::ceil(static_cast<double>(audio) * kAacMargin)) + kAacMarginBytes;
    return kM4aFixed + tables + audio + tags + margin;
}

bool ClaimsMoreThanItHolds(const TAudioInfo& info, std::int64_t fileSize) {
    constexpr double kLeastBitsPerSecond = 2000;
    return info.Readable && info.Duration > 0 &&
           static_cast<double>(std::max<std::int64_t>(fileSize, 0)) * 8 < info.Duration * kLeastBitsPerSecond;
}

std::int64_t EstimateConvertedSize(const TConversion& to, const TAudioInfo& info, const TCoverSize* folderCover) {
    return to.Format == TOutputFormat::Mp3 ? EstimateMp3Size(to, info, folderCover)
                                           : EstimateM4aSize(to, info, folderCover);
}

std::int64_t SizeOnTarget(const TProfile& profile, const TAudioInfo& info, std::int64_t fileSize,
                          const TCoverSize* folderCover) {
    if (Plays(profile, info)) return fileSize;
    if (!info.Readable) return 0;
    return EstimateConvertedSize(profile.ConvertTo, info, folderCover);
}
