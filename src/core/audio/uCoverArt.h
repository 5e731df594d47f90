#pragma once
// Cover art for converted files: any picture found in a file or beside it,
// scaled to fit a square and written as a baseline JPEG, which every car
// stereo and player shows. The scaler is our own (area average): no library
// we build with scales images.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An 8-bit RGB picture, rows top to bottom, 3 bytes a pixel.
struct TImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
    bool Empty() const { return Width <= 0 || Height <= 0; }
};

// Decodes a picture (JPEG through libjpeg-turbo, PNG, BMP, GIF, WebP… through
// libavcodec); empty when it cannot. A JPEG far larger than `atLeastPx` is
// decoded at a fraction of its size, never below `atLeastPx` on its longer
// side (0: full size).
TImage DecodeImage(std::string_view bytes, int atLeastPx = 0);

// Scaled down by area averaging so both sides are at most `maxPx`, the
// aspect kept; a picture that fits already is returned as it is.
TImage ScaleToFit(const TImage& image, int maxPx);

// A baseline (sequential, Huffman-coded) JPEG of the picture.
std::string EncodeBaselineJpeg(const TImage& image, int quality = 90);

// The picture as the target takes it: a baseline JPEG of at most `maxPx` on
// either side. A baseline JPEG that fits already is kept byte for byte.
// Empty when the bytes are no picture this program reads, or maxPx <= 0.
std::string FitCover(std::string_view picture, int maxPx);

// The bytes of the cover picture beside `source` (cover.jpg or folder.jpg,
// in any letter case), or empty.
std::string CoverBeside(const std::string& source);
