#pragma once
// libjpeg's error handling as the cover art and the window's pictures both
// want it: an error jumps back to whoever called setjmp on Jump, and
// warnings (a truncated file, say) are not printed.
#include <jpeglib.h>

#include <csetjmp>

struct TJpegErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

namespace jpegerrors {

// libjpeg must not return from error_exit.
[[noreturn]] inline void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
    std::longjmp(err->Jump, 1);
}

inline void Silent(j_common_ptr) {}

}  // namespace jpegerrors

// Sets `err` up and returns what a jpeg_*_struct's `err` takes.
inline jpeg_error_mgr* UseJpegErrors(TJpegErrorManager& err) {
    jpeg_error_mgr* pub = jpeg_std_error(&err.Pub);
    err.Pub.error_exit = jpegerrors::ErrorExit;
    err.Pub.output_message = jpegerrors::Silent;
    return pub;
}
