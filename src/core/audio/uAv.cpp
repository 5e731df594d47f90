/*
 * Turns libav error codes into text and silences the libraries' process-wide logging, once however
 * many threads ask.
 */
#include "core/audio/uAv.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace av {

std::string ErrorText(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

void Quiet() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace av
