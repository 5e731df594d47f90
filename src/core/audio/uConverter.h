#pragma once
// Converting one audio file in-process: any file libavformat reads is
// decoded, resampled where the target needs it and encoded as MP3 CBR
// (LAME through libavcodec) or AAC-LC in .m4a (FFmpeg's own encoder), with
// the source's tags and cover art. Qt-free; safe to run on several threads
// at once, one conversion per thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/audio/uProfile.h"

// Asked between packets (and inside blocking reads); true stops the
// conversion, well within a second.
using TStopCheck = std::function<bool()>;

// Told between packets how far the conversion is: microseconds decoded of
// the song's length (0 when the source does not say it).
using TConvertProgressHook = std::function<void(std::int64_t decodedUs, std::int64_t totalUs)>;

// A song being converted now, and how far it is.
struct TConvertingSong {
    std::size_t Index = 0;  // its place among the files given to convert
    std::string Source;
    std::int64_t DecodedUs = 0;
    std::int64_t TotalUs = 0;  // 0: not known
    // Done of the whole, 0..1.
    double Fraction() const {
        return TotalUs > 0 ? std::min(1.0, static_cast<double>(DecodedUs) / static_cast<double>(TotalUs)) : 0.0;
    }
};

enum class TConvertStatus { Done, Failed, Aborted };

struct TConvertResult {
    TConvertStatus Status = TConvertStatus::Failed;
    std::string Error;      // Failed: why, for the caller's one error line
    std::int64_t Size = 0;  // Done: the output's length in bytes
    std::string Warning;    // Done: a line of its own on what the file went without (a cover passed over)
    bool Ok() const { return Status == TConvertStatus::Done; }
};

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
    TConvertResult Convert(const std::string& source, int out, const TStopCheck& stop = {},
                           const TConvertProgressHook& progress = {}) const;
    // The same with the output's bytes in memory (through a file without a
    // name in the temporary folder): for small files and tests. `out` is
    // left empty unless the result is Done.
    TConvertResult Convert(const std::string& source, std::string& out, const TStopCheck& stop = {},
                           const TConvertProgressHook& progress = {}) const;

    const TConversion& Settings() const { return Conversion; }

private:
    TConversion Conversion;
};
