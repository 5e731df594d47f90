#pragma once
// The program's 8-bit texts: ASCII case folding, UTF-8 characters, filling
// patterns, sizes in grouped kilobytes, the time of day.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// ASCII-only lower-casing, as the extension rules want: A to Z fold, every
// other byte stays, so the result is the same in every locale.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view text);
// Orders two texts byte by byte with A to Z folded: <0, 0 or >0.
int AsciiCompareNoCase(std::string_view a, std::string_view b);

// The character of UTF-8 at the start of `text`: its code point and its
// length in bytes; 0 bytes when what stands there is no well-formed
// character: a stray or missing continuation byte, a sequence cut short, an
// overlong form, a surrogate (U+D800 to U+DFFF) or beyond U+10FFFF.
struct TUtf8Char {
    char32_t Code = 0;
    std::size_t Bytes = 0;
};
TUtf8Char DecodeUtf8(std::string_view text);
// Whether every character of `text` is well formed by those rules.
bool IsWellFormedUtf8(std::string_view text);
// `text` with every byte that is not part of a well-formed character
// replaced by U+FFFD; a well-formed text comes back as it is.
std::string RepairedUtf8(std::string_view text);

// Fills each "%s" / "%d" of the pattern with the next argument, in order.
// Arguments are inserted as they are; a '%' inside them stays literal.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

// Bytes / 1024, digit groups of three separated by '.', whatever the locale.
std::string SizeKb(std::int64_t bytes);

// Groups the digits of a signed number with '.'.
std::string GroupThousands(std::int64_t value);

// A number in 7 bits a byte, low bits first, the top bit set on every
// byte but the last: how the compact stores write lengths and counts.
void AppendVarUint(std::string& out, std::uint64_t n);
// Reads one from `bytes` at `at` and moves `at` past it; false (and `at`
// left anywhere) when the bytes end first or it runs past 64 bits.
bool ReadVarUint(std::string_view bytes, std::size_t& at, std::uint64_t& n);

// Current local time in the locale's long time format.
std::string LongTimeText();

}  // namespace platform
