// The target's record, Trackferry.m3u, read from any bytes: never a crash, a
// damaged text is no record, and a record read writes back to the same.
#include <cstdint>
#include <string_view>

#include "core/copy/uTargetRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TRecord read = ParseRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read.State == TRecordState::Found) {
        const TRecord again = ParseRecord(FormatRecord(read.Entries));
        if (again.State != TRecordState::Found || again.Entries != read.Entries) __builtin_trap();
    } else if (read.State != TRecordState::Damaged || !read.Entries.empty() || read.Problem.empty()) {
        __builtin_trap();
    }
    return 0;
}
