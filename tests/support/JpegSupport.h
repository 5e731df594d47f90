#pragma once
// What a JPEG's markers say of it, read without a decoder: its size and
// whether it is baseline (SOF0), which every car stereo shows.
#include <cstdint>
#include <string_view>

namespace testsupport {

struct TJpegHeader {
    bool Valid = false;
    bool Baseline = false;     // SOF0: sequential, Huffman, 8-bit
    bool Progressive = false;  // SOF2
    int Width = 0;
    int Height = 0;
};

inline TJpegHeader JpegHeader(std::string_view b) {
    TJpegHeader out;
    const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
    if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return out;
    for (std::size_t pos = 2; pos + 4 <= b.size();) {
        if (at(pos) != 0xFF) return out;
        const unsigned marker = at(pos + 1);
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const std::size_t length = at(pos + 2) << 8 | at(pos + 3);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (pos + 9 > b.size()) return out;
            out.Valid = true;
            out.Baseline = marker == 0xC0;
            out.Progressive = marker == 0xC2;
            out.Height = static_cast<int>(at(pos + 5) << 8 | at(pos + 6));
            out.Width = static_cast<int>(at(pos + 7) << 8 | at(pos + 8));
            return out;
        }
        pos += 2 + length;
    }
    return out;
}

}  // namespace testsupport

// A JPEG made with libjpeg-turbo where libavcodec's encoder cannot: a
// progressive one, or CMYK as Photoshop writes it (inverted, Adobe marker).
// Every pixel is `rgb`. Link the test with JPEG::JPEG.
#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

inline std::string MakeJpeg(int width, int height, bool progressive, bool cmyk, const unsigned char (&rgb)[3]) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = cmyk ? 4 : 3;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * cinfo.input_components);
    for (int x = 0; x < width; ++x) {
        if (cmyk) {
            // Inverted CMYK: 255 is no ink. K carries nothing here.
            const int k = 255;
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = rgb[c];
            row[x * 4 + 3] = static_cast<unsigned char>(k);
        } else {
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = rgb[c];
        }
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

}  // namespace testsupport
