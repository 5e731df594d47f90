#pragma once
// The program's 8-bit texts: ASCII case folding, filling patterns, sizes in
// grouped kilobytes, the time of day.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// ASCII-only lower-casing, as the extension rules want.
std::string AsciiLower(std::string_view text);

// Fills each "%s" / "%d" of the pattern with the next argument, in order.
// Arguments are inserted as they are; a '%' inside them stays literal.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

// Bytes / 1024, digit groups of three separated by '.', whatever the locale.
std::string SizeKb(std::int64_t bytes);

// Groups the digits of a signed number with '.'.
std::string GroupThousands(std::int64_t value);

// Current local time in the locale's long time format.
std::string LongTimeText();

}  // namespace platform
