/*
 * Turns the name of a file system type into the rules for files there, and fits file names to
 * those rules. FitName combines AdaptFileName, which replaces refused characters and keeps the
 * 255-unit limit, with ShortenedName, which makes room for a number under a limit in characters.
 * NameKey then folds case so that names the target would treat as one compare equal. Three
 * measures of length must not be mixed: bytes for slicing, UTF-16 units for the 255 limit and
 * characters for MaxNameLength; Decode supplies them all.
 */
#include "core/copy/uTargetFs.h"

#include <vector>

#include "core/platform/Platform.h"

namespace {

// FAT keeps a file's size in 32 bits, so 4294967295 bytes is the largest.
constexpr std::int64_t kFat32MaxFileSize = (std::int64_t{1} << 32) - 1;
constexpr size_t kMaxNameUnits = 255;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// One character of a UTF-8 name: where it starts, how many bytes, how many
// UTF-16 units it takes; an invalid byte is a character of one byte to be
// replaced.
struct TChar {
    size_t At;
    size_t Bytes;
    size_t Units;
    bool Valid;
    // Left at 0 for an invalid byte, so test Valid before using it.
    char32_t Code;
};

std::vector<TChar> Decode(std::string_view s) {
    std::vector<TChar> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const platform::TUtf8Char c = platform::DecodeUtf8(s.substr(i));
        // Zero bytes means no valid character starts here; stepping one byte keeps the loop moving
        // and picks up again at the next good character.
        if (c.Bytes == 0) {
            out.push_back({i, 1, 1, false, 0});
            ++i;
            continue;
        }
        out.push_back({i, c.Bytes, c.Code >= 0x10000 ? 2u : 1u, true, c.Code});
        i += c.Bytes;
    }
    return out;
}

// Trailing dots and spaces pass here, because they are refused only by position;
// DropTrailingDotsAndSpaces deals with them.
bool Refused(const TChar& c) {
    if (!c.Valid) return true;
    if (c.Code < 0x20) return true;
    switch (c.Code) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

// Can leave the name empty, as with "...", so the caller has to check for that afterwards.
void DropTrailingDotsAndSpaces(std::string& name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

size_t Units(std::string_view s) {
    size_t units = 0;
    for (const TChar& c : Decode(s)) units += c.Units;
    return units;
}

// The longest leading part of `s` of at most `units` UTF-16 units, cut
// between characters.
std::string_view Cut(std::string_view s, size_t units) {
    size_t used = 0;
    for (const TChar& c : Decode(s)) {
        // A two-unit character that would straddle the limit is left out whole: with 254 of 255
        // units used, the result stays at 254.
        if (used + c.Units > units) return s.substr(0, c.At);
        used += c.Units;
    }
    return s;
}

}  // namespace

// Compared in lower case, while Type keeps the spelling given. A type that matches nothing, such
// as "ext4", keeps the defaults of TTargetFs for its names, size limit and entries.
TTargetFs ClassifyFileSystem(std::string_view type) {
    TTargetFs fs;
    fs.Type = std::string(type);
    const std::string t = platform::AsciiLower(type);
    const bool fat32 = t == "vfat" || t == "msdos" || t == "fat" || t == "umsdos" || t == "fuse.fusefat";
    fs.FuseBlock = t == "fuseblk";
    fs.Fuse = fs.FuseBlock || StartsWith(t, "fuse.") || t == "fuse";
    // fuseblk serves exFAT and NTFS alike; both take Windows names.
    fs.WindowsNames = fat32 || t == "exfat" || t == "ntfs" || t == "ntfs3" || fs.FuseBlock ||
                      (StartsWith(t, "fuse.") && (Contains(t, "fat") || Contains(t, "ntfs")));
    if (fat32) fs.MaxFileSize = kFat32MaxFileSize;
    // fuseblk serves NTFS too; counting its names as exFAT's only leaves room.
    if (fat32)
        fs.Entries = TFolderEntries::Fat;
    else if (t == "exfat" || fs.FuseBlock || (StartsWith(t, "fuse.") && Contains(t, "exfat")))
        fs.Entries = TFolderEntries::Exfat;
    fs.EntryOrder = fat32 || t == "exfat" || t == "fuse.exfat" || fs.FuseBlock;
    return fs;
}

// exFAT needs two fixed entries and one for each 15 units begun; FAT needs one short entry and one
// for each 13 units begun. A name of 20 units takes 4 entries, 128 bytes, on exFAT and 3 entries,
// 96 bytes, on FAT.
std::int64_t FolderEntryBytes(std::int64_t nameUnits, TFolderEntries entries) {
    constexpr std::int64_t kEntry = 32;
    const std::int64_t units = nameUnits < 1 ? 1 : nameUnits;
    switch (entries) {
        case TFolderEntries::Exfat:
            return kEntry * (2 + (units + 14) / 15);
        case TFolderEntries::Fat:
            return kEntry * (1 + (units + 12) / 13);
        case TFolderEntries::NotCounted:
            break;
    }
    return 0;
}

// "." and ".." would lead to the folder itself and its parent.
bool IsCopyableName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

std::string AdaptFileName(std::string_view name, bool windowsNames) {
    if (!windowsNames) return std::string(name);
    std::string out;
    out.reserve(name.size());
    for (const TChar& c : Decode(name)) {
        // One underscore for each refused character or invalid byte: "a?b:c" becomes "a_b_c".
        if (Refused(c))
            out.push_back('_');
        else
            out.append(name.substr(c.At, c.Bytes));
    }
    DropTrailingDotsAndSpaces(out);
    if (Units(out) > kMaxNameUnits) {
        const auto dot = out.rfind('.');
        // A leading dot starts no extension, and the extension must leave at least one unit for
        // the stem.
        const bool hasExtension =
            dot != std::string::npos && dot > 0 && Units(std::string_view(out).substr(dot)) < kMaxNameUnits;
        if (hasExtension) {
            const std::string extension = out.substr(dot);
            // The stem gives way so the extension survives: 300 units before ".flac" are cut to
            // 250, which makes 255 with the extension.
            std::string shortened(Cut(std::string_view(out).substr(0, dot), kMaxNameUnits - Units(extension)));
            shortened.append(extension);
            out.swap(shortened);
        } else {
            out = std::string(Cut(out, kMaxNameUnits));
            // The cut can expose a dot or space that stood in the middle before.
            DropTrailingDotsAndSpaces(out);
        }
    }
    // Comes last because trimming can use up the whole name: "..." ends as "_".
    if (out.empty() || out == "." || out == "..") out.assign(1, '_');
    return out;
}

// Counts code points, so a letter with a separate combining accent counts as two.
std::size_t NameChars(std::string_view name) { return Decode(name).size(); }

// The suffix goes before the extension, and both count towards `maxChars`; zero or less means no
// limit. "Long Song.mp3" with 12 and " (2)" keeps 8 characters for the ends and 4 of the stem:
// "Long (2).mp3".
std::string ShortenedName(std::string_view name, int maxChars, std::string_view suffix) {
    const std::size_t dot = name.rfind('.');
    const std::size_t at = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    std::string_view stem = name.substr(0, at);
    const std::string_view extension = name.substr(at);
    const std::size_t max = maxChars > 0 ? static_cast<std::size_t>(maxChars) : 0;
    const std::size_t kept = NameChars(extension) + NameChars(suffix);
    if (max > 0 && NameChars(stem) + kept > max) {
        // An extension too long to keep is cut with the rest.
        if (kept >= max) {
            // Nothing would be left for the stem, so the joined name is cut from its end:
            // "a.verylongext" with 5 becomes "a.ver".
            const std::string all = std::string(stem) + std::string(suffix) + std::string(extension);
            const std::vector<TChar> chars = Decode(all);
            return all.substr(0, chars[max].At);
        }
        const std::vector<TChar> chars = Decode(stem);
        // The index is in range, since the stem has more than `max - kept` characters. The trim
        // below can make the name shorter than the limit but leaves at least one byte of stem.
        stem = stem.substr(0, chars[max - kept].At);
        while (stem.size() > 1 && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
    }
    std::string out(stem);
    out += suffix;
    out += extension;
    return out;
}

std::string FitName(std::string_view name, const TTargetFs& fs, int number) {
    // Adapted first, so the character limit is measured on the name as the target would hold it.
    const std::string adapted = AdaptFileName(name, fs.WindowsNames);
    if (number <= 1 && fs.MaxNameLength <= 0) return adapted;
    const std::string suffix = number > 1 ? " (" + std::to_string(number) + ')' : std::string();
    // Adapted again because a cut can end on a dot or space, and a suffix can push the name past
    // 255 units.
    return AdaptFileName(ShortenedName(adapted, fs.MaxNameLength, suffix), fs.WindowsNames);
}

namespace {

// The small letter of `c` in the scripts names are most often written in
// (Latin, Greek, Cyrillic), as the file systems that ignore case fold them;
// any other character as it is.
char32_t FoldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        // These have no partner one code point away, so the pair rule below would turn them into
        // unrelated letters.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (c == 0x178) return 0xFF;
        // Pairs begin on an even code point, but for two stretches on an odd one.
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // Only the capital of a pair moves: 0x100 becomes 0x101 and 0x101 stays, while in the odd
        // stretches 0x139 becomes 0x13A.
        return (c % 2 == 1) == oddPairs ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    // This Cyrillic block lies 0x50 below its small letters, not 0x20: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// Does not check for surrogates or values past Unicode's range, so `c` must come from a valid
// decoded character. 0x451 gives the bytes 0xD1 0x91.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

// Expects a name already through AdaptFileName, as it replaces no characters itself. "Track.MP3"
// and "track.mp3" share a key; the key is for comparing, not for naming a file.
std::string NameKey(std::string_view name, bool windowsNames) {
    if (!windowsNames) return std::string(name);
    // The file systems fold more than these scripts; the rename's own
    // check catches the rest.
    std::string key;
    key.reserve(name.size());
    for (const TChar& c : Decode(name)) {
        // Invalid bytes are kept as they are, so names that differ only in them get different
        // keys.
        if (c.Valid)
            AppendUtf8(key, FoldCase(c.Code));
        else
            key.append(name.substr(c.At, c.Bytes));
    }
    return key;
}
