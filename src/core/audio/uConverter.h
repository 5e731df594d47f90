#pragma once
// Converting one audio file in-process: any file libavformat reads is
// decoded, resampled where the target needs it and encoded as MP3 CBR
// (LAME through libavcodec) or AAC-LC in .m4a (FFmpeg's own encoder), with
// the source's tags and cover art. Qt-free; safe to run on several threads
// at once, one conversion per thread.
#include <cstdint>
#include <functional>
#include <string>

#include "core/audio/uProfile.h"

// Asked between packets (and inside blocking reads); true stops the
// conversion, well within a second.
using TStopCheck = std::function<bool()>;

enum class TConvertStatus { Done, Failed, Aborted };

struct TConvertResult {
    TConvertStatus Status = TConvertStatus::Failed;
    std::string Error;      // Failed: why, for the caller's one error line
    std::int64_t Size = 0;  // Done: the output's length in bytes
    bool Ok() const { return Status == TConvertStatus::Done; }
};

// Samples per frame of the encoder: 1152 for MP3, 1024 for AAC.
int OutputFrameSamples(TOutputFormat format);
// The encoder and the versions of the libraries that shape its bytes; two
// outputs of one source differ only when this or the conversion differs.
std::string EncoderVersion(TOutputFormat format);

class TConverter {
public:
    explicit TConverter(const TConversion& conversion) : Conversion(conversion) {}

    // Decodes `source` and encodes it as the conversion says, the source's
    // tags and cover art included, streaming the output file into `out`: an
    // empty file open for reading and writing, written from its start, that
    // stays the caller's (its content is of no use unless the result is
    // Done). What a conversion holds in memory does not grow with the song.
    // The source is opened without waiting and converted only when it is a
    // regular file; nothing is ever written to it. Running out of memory
    // fails this file alone.
    TConvertResult Convert(const std::string& source, int out, const TStopCheck& stop = {}) const;
    // The same with the output's bytes in memory (through a file without a
    // name in the temporary folder): for small files and tests. `out` is
    // left empty unless the result is Done.
    TConvertResult Convert(const std::string& source, std::string& out, const TStopCheck& stop = {}) const;

    const TConversion& Settings() const { return Conversion; }

private:
    TConversion Conversion;
};
