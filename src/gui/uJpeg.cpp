/*
 * Turns JPEG bytes held in memory into a QImage through libjpeg. DecodeJpeg owns the decoder
 * state, the error manager and the image; Decode fills them behind a setjmp, so a libjpeg error
 * comes back as false instead of ending the program.
 */
#include "gui/uJpeg.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

#include "core/audio/uJpegErrors.h"

namespace {

// No object with a destructor may live between setjmp and a jump, so the
// image is made by the caller and filled here.
bool Decode(jpeg_decompress_struct& cinfo, TJpegErrorManager& err, const QByteArray& bytes, QImage& image) {
    if (setjmp(err.Jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != (grey ? 1 : 3)) return false;
    image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                   grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull()) return false;
    // jpeg_read_scanlines advances output_scanline itself. Each row is fetched anew because QImage
    // pads rows to 4 bytes: 5 RGB pixels take 15 bytes of a 16-byte line.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

QImage DecodeJpeg(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    jpeg_decompress_struct cinfo{};
    TJpegErrorManager err{};
    cinfo.err = UseJpegErrors(err);
    QImage image;
    const bool ok = Decode(cinfo, err, bytes, image);
    // Reached after success and failure alike; the zeroed struct makes this harmless even before
    // creation.
    jpeg_destroy_decompress(&cinfo);
    return ok ? image : QImage();
}
