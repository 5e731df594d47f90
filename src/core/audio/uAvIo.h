#pragma once
// libavformat reading a file through a descriptor we opened and checked
// ourselves (without waiting, regular files only), so what it reads is the
// file that was checked, and a name swapped for a FIFO cannot hang it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;

// Where libavformat stands in the file; reads use pread, so the
// descriptor's own position is left to others (TagLib).
struct TFdReader {
    int Fd = -1;
    std::int64_t Pos = 0;
    std::int64_t Size = 0;
    // Asked before each read; true ends the read with AVERROR_EXIT.
    const std::function<bool()>* Stop = nullptr;
};

struct TAvIoFree {
    void operator()(AVIOContext* p) const;
};
using TAvIoPtr = std::unique_ptr<AVIOContext, TAvIoFree>;

// A reading context over `reader`, which must outlive it; null when out of
// memory.
TAvIoPtr NewFdReadIo(TFdReader& reader);

// The container's tags as the demuxer keeps them, bytes as they are (TagLib
// drops a text that is not UTF-8 whole): lower-case key, every value.
using TRawTags = std::map<std::string, std::vector<std::string>>;
TRawTags RawTagsOf(const AVFormatContext& format, int streamIndex);
// The same for a file open as `fd` (it stays the caller's); `name` tells its
// kind by its extension. Empty when libavformat cannot read it.
TRawTags ReadRawTags(int fd, const std::string& name);
