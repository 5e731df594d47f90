/*
 * Splits arbitrary bytes by an arbitrary delimiter and traps when the pieces together hold more
 * bytes than the text.
 */
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/settings/uMisc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is the delimiter, so empty input has none.
    if (size == 0) return 0;
    const char delimiter = static_cast<char>(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> items = Split(delimiter, text);
    // Items never hold more bytes than the text.
    size_t total = 0;
    for (const auto& item : items) total += item.size();
    if (total > text.size()) __builtin_trap();
    return 0;
}
