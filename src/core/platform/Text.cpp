/*
 * Handles 8-bit text, with only the time of day depending on the locale. DecodeUtf8 alone judges
 * what well-formed UTF-8 is: IsWellFormedUtf8 and RepairedUtf8 step through a text by the byte
 * count it returns and take a count of 0 as a bad character. AppendVarUint and ReadVarUint must
 * agree on one byte layout. No state is shared between calls; a reader's position lives in the
 * caller's `at`.
 */
#include "core/platform/Text.h"

#include <ctime>

namespace platform {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

int AsciiCompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With the common part equal, the shorter text sorts first: "ab" before "ABC".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

TUtf8Char DecodeUtf8(std::string_view text) {
    if (text.empty()) return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {lead, 1};
    size_t more = 0;
    char32_t code = 0;
    char32_t least = 0;  // below this, the form is overlong
    if ((lead & 0xE0) == 0xC0)
        more = 1, code = lead & 0x1Fu, least = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        more = 2, code = lead & 0x0Fu, least = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        more = 3, code = lead & 0x07u, least = 0x10000;
    else
        return {};  // a stray continuation byte, or no lead byte at all
    // Keeps the loop inside the text: E2 82 alone has size 2 with `more` 2, so it is refused
    // before text[2] is read.
    if (text.size() <= more) return {};
    for (size_t k = 1; k <= more; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if ((c & 0xC0) != 0x80) return {};
        // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (c & 0x3Fu);
    }
    // C0 80 would decode to 0, which is below 0x80 and so refused as overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, more + 1};
}

bool IsWellFormedUtf8(std::string_view text) {
    while (!text.empty()) {
        const TUtf8Char c = DecodeUtf8(text);
        if (c.Bytes == 0) return false;
        text.remove_prefix(c.Bytes);
    }
    return true;
}

std::string RepairedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const TUtf8Char c = DecodeUtf8(text);
        if (c.Bytes == 0) {
            out += "\xEF\xBF\xBD";
            // Skips a single byte, so a good character right behind the bad one is still found; a
            // cut-short E2 82 gives two replacements.
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, c.Bytes));
            text.remove_prefix(c.Bytes);
        }
    }
    return out;
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        // With no argument left the placeholder is copied as it stands; surplus arguments are
        // ignored.
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
            next != args.end()) {
            out.append(*next++);
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

void AppendVarUint(std::string& out, std::uint64_t n) {
    while (n >= 0x80) {
        // 300 becomes AC 02: the low seven bits, 0x2C, with the top bit set, then 300 >> 7 = 2.
        out += static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

bool ReadVarUint(std::string_view bytes, std::size_t& at, std::uint64_t& n) {
    n = 0;
    // Shifts run from 0 to 63, so at most ten bytes are read.
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= bytes.size()) return false;
        const auto c = static_cast<unsigned char>(bytes[at++]);
        n |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        if ((c & 0x80) == 0) return true;
    }
    return false;
}

std::string LongTimeText() {
    // The locale's own time format; setlocale(LC_ALL, "") is made once at start
    // by the program body.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[128];
    // strftime returns 0 when the result does not fit, which gives an empty text.
    const size_t n = std::strftime(buf, sizeof buf, "%X", &local);
    return std::string(buf, n);
}

std::string GroupThousands(std::int64_t value) {
    const bool negative = value < 0;
    // Work on the unsigned magnitude so INT64_MIN is safe.
    std::uint64_t magnitude = negative ? (~static_cast<std::uint64_t>(value) + 1) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    // The first group takes the odd digits, so the rest divides by three: 1234567 has lead 1 and
    // gives 1.234.567.
    const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, lead);
    for (size_t i = lead; i < digits.size(); i += 3) {
        out.push_back('.');
        out.append(digits, i, 3);
    }
    return negative ? "-" + out : out;
}

// The division drops the remainder towards zero: 1023 bytes give "0".
std::string SizeKb(std::int64_t bytes) { return GroupThousands(bytes / 1024); }

}  // namespace platform
