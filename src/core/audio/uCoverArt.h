#pragma once
// Cover art for converted files: any picture found in a file or beside it,
// scaled to fit a square and written as a baseline JPEG, which every car
// stereo and player shows. The scaler is our own (area average), fed a row
// at a time, so a large picture costs its decoded frame and no more.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;

// A picture above this many pixels is passed over without being decoded: a
// decoder holds the whole picture (a progressive JPEG its coefficients), so
// this bounds what each converter spends on a cover. 24 million takes any
// scan or camera picture (6000 x 4000) and refuses a 16000 x 16000 PNG.
inline constexpr std::int64_t kMaxCoverPixels = 24'000'000;

// An 8-bit RGB picture, rows top to bottom, 3 bytes a pixel.
struct TImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
    bool Empty() const { return Width <= 0 || Height <= 0; }
};

// A picture's size in pixels from its header (JPEG, PNG, GIF, BMP, WebP),
// nothing decoded; false when the bytes are none of these.
bool ReadPictureSize(std::string_view bytes, int& width, int& height);

// Decodes a picture (JPEG through libjpeg-turbo, PNG, BMP, GIF, WebP through
// libavcodec); empty when it cannot or it has more than kMaxCoverPixels. A
// JPEG far larger than `atLeastPx` is decoded at a fraction of its size,
// never below `atLeastPx` on its longer side (0: full size).
TImage DecodeImage(std::string_view bytes, int atLeastPx = 0);

// Scaled down by area averaging so both sides are at most `maxPx`, the
// aspect kept; a picture that fits already is returned as it is.
TImage ScaleToFit(const TImage& image, int maxPx);

// A baseline (sequential, Huffman-coded) JPEG of the picture.
std::string EncodeBaselineJpeg(const TImage& image, int quality = 90);

// A cover as the target takes it, or why a picture was passed over.
struct TCoverFit {
    std::string Jpeg;  // a baseline JPEG; empty: no cover
    std::string Why;   // a picture there could not be used: why, for its line
};

// The picture as the target takes it: a baseline JPEG of at most `maxPx` on
// either side. A baseline JPEG that fits already is kept byte for byte. No
// JPEG and a reason when the bytes are no picture this program reads, too
// many pixels, or do not decode; nothing at all for no bytes or maxPx <= 0.
TCoverFit FitCover(std::string_view picture, int maxPx);

// The cover of a converted song: its own picture (`embedded`, may be empty),
// else the one beside it. Why names the first picture passed over, even
// when the next one served.
TCoverFit CoverFor(std::string_view embedded, const std::string& source, int maxPx);

// The files beside `source` that may be its cover, in the order they are
// tried: cover.jpg, then folder.jpg, in any letter case. Names only; none is
// opened.
std::vector<std::string> CoverCandidates(const std::string& source);

// The bytes of the first cover picture beside `source` that can be read
// (through the guarded reader: a FIFO or a device is passed over), or empty;
// `why` gets the first one that could not be read, and why.
std::string CoverBeside(const std::string& source, std::string* why = nullptr);

// avformat_find_stream_info without decoding a file's pictures: it would
// decode each one whole to learn its size (a 16000 x 16000 PNG takes
// 768 MB), and nothing here wants a picture's stream parameters. What it
// returns.
int FindStreamInfo(AVFormatContext& format);

// The stream holding a file's front cover among its attached pictures (the
// first picture when none says it is the front), or -1.
int FrontCoverStream(const AVFormatContext& format);
